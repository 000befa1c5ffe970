/*
 * Two screens that show a message as JSON and run one asynchronous action on it, either sending a
 * report or storing a block. Both take the action as an optional function and fall back to the
 * application's own one. On success each pops itself from its navigator; on failure it stays open
 * and shows the error text. Each action copies what it needs before suspending and checks that the
 * screen still exists before touching it again.
 */
#include "report_screens.h"

#include "api/api_client.h"
#include "screens/common/page_bar.h"
#include "screens/message/message_json.h"
#include "screens/signin/busy_ring.h"
#include "store/queries.h"
#include "ui/buttons.h"
#include "ui/error_display.h"
#include "ui/navigator.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace vesk {

namespace {

QPlainTextEdit* buildJsonField(QWidget* parent, const QString& json) {
    auto* field = new QPlainTextEdit(parent);
    field->setObjectName(QStringLiteral("messageJsonField"));
    field->setAccessibleName(QStringLiteral("Message"));
    field->setPlainText(json);
    // Tab moves on to the next control instead of typing a tab character, so keyboard users aren't
    // caught in the field.
    field->setTabChangesFocus(true);
    const int line = field->fontMetrics().lineSpacing();
    // Room for five lines plus the document margin above and below and 4 spare pixels. With a line
    // spacing of 16 and a margin of 4 this is 80 + 8 + 4 = 92.
    field->setFixedHeight(line * 5 + 2 * int(field->document()->documentMargin()) + 4);
    return field;
}

QLabel* buildNote(QWidget* parent, const QString& text) {
    auto* note = new QLabel(text, parent);
    note->setObjectName(QStringLiteral("screenNote"));
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignCenter);
    return note;
}

} // namespace

// The text of an entry is itself the value that gets sent as the report kind. The initial
// reportKind has to match one of these strings exactly for the combo box to start on it.
const QStringList& ReportScreen::reasons() {
    static const QStringList list{
        QStringLiteral("Child abuse"),
        QStringLiteral("Violence"),
        QStringLiteral("Illegal adult content"),
        QStringLiteral("Personal data"),
        QStringLiteral("Terrorism"),
        QStringLiteral("Scam or spam"),
        QStringLiteral("Copyright"),
        QStringLiteral("Other"),
        QStringLiteral("It's not illegal, but must be taken down"),
    };
    return list;
}

// An empty function selects the default request. It is qualified with the namespace because the
// member function of the same name would otherwise hide it.
ReportScreen::ReportScreen(MessageRecord message, SendReport send, QWidget* parent)
    : QWidget(parent), send_(send ? std::move(send) : SendReport(&vesk::sendReport)) {
    setObjectName(QStringLiteral("reportScreen"));
    messageJson = messageRecordJson(message);
    field_ = buildJsonField(this, messageJson);

    reasons_ = new QComboBox(this);
    reasons_->setObjectName(QStringLiteral("reportKind"));
    reasons_->setAccessibleName(QStringLiteral("Reason"));
    reasons_->addItems(reasons());
    // Selects the initial kind before the signal is connected. Text that matched no entry would
    // leave the box on its first item while reportKind kept its own value.
    reasons_->setCurrentText(reportKind);
    connect(reasons_, &QComboBox::currentTextChanged, this,
            [this](const QString& kind) { reportKind = kind; });

    auto* button = new FilledButton(this);
    button->setObjectName(QStringLiteral("reportButton"));
    button->setText(QStringLiteral("Report"));
    button->setAccessibleName(QStringLiteral("Report"));
    connect(button, &QPushButton::clicked, this, [this] { sendReport(); });
    // Page 0 is the button and page 1 the ring; showBusy relies on this order.
    action_ = new QStackedWidget(this);
    action_->addWidget(button);
    auto* ring = new BusyRing(action_);
    ring->setAccessibleName(QStringLiteral("Reporting"));
    action_->addWidget(ring);
    // Fixed to the taller of the two pages, so swapping the button for the ring doesn't shift the
    // layout.
    action_->setFixedHeight(std::max(button->sizeHint().height(), ring->sizeHint().height()));

    auto* body = new QVBoxLayout;
    body->setContentsMargins(16, 8, 16, 16);
    body->setSpacing(12);
    body->addWidget(field_);
    body->addWidget(reasons_);
    body->addWidget(buildNote(
        this,
        QStringLiteral("Please note that this will send the raw message body to our server, and we will "
                       "process it within 24 hours. If the result is confirmed, we will delete all the "
                       "content of this user from the server and ban this user. If you want to remove the "
                       "relevant messages of this user from your local device immediately, you can select "
                       "Block this user.")));
    body->addWidget(action_, 0, Qt::AlignHCenter);
    body->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    {
        auto* bar = new PageBar(this);
        bar->setTitle(QStringLiteral("Report"));
        layout->addWidget(bar);
    }
    layout->addLayout(body, 1);
    setFocusProxy(field_);
}

void ReportScreen::showBusy() {
    action_->setCurrentIndex(busy ? 1 : 0);
}

// Sends the report at most once at a time: a call made while another is waiting returns at once.
// Success closes the screen with no result, and failure brings the button back for another try.
QCoro::Task<void> ReportScreen::sendReport() {
    if (busy)
        co_return;
    // The user may leave the page while the request runs. The guarded pointer turns null when the
    // screen is destroyed.
    QPointer<ReportScreen> self(this);
    busy = true;
    showBusy();
    // Local copies live in the coroutine's frame, so the function and its arguments outlast the
    // screen if it is destroyed during the wait.
    const SendReport send = send_;
    const QString message = messageJson;
    const QString kind = reportKind;
    QString failure;
    bool sent = false;
    try {
        co_await send(message, kind);
        sent = true;
    } catch (...) {
        // The text is taken inside the handler, where the current exception is available; the
        // dialog waits until the screen is known to exist.
        failure = errorText(std::current_exception());
    }
    // Members must not be touched before this check, not even to reset busy.
    if (!self)
        co_return;
    busy = false;
    showBusy();
    if (sent) {
        if (Navigator* navigator = Navigator::of(this))
            navigator->popWith();
        co_return;
    }
    showErrorDialog(this, failure);
}

// Keeps the chat and the message because blockUser takes its two identifiers from them later. An
// empty insert function selects the default store call.
BlockScreen::BlockScreen(ChatRow chat, MessageRecord message, InsertBlock insert, QWidget* parent)
    : QWidget(parent), chat_(std::move(chat)), message_(std::move(message)),
      insert_(insert ? std::move(insert) : InsertBlock(&vesk::insertBlock)) {
    setObjectName(QStringLiteral("blockScreen"));
    messageJson = messageRecordJson(message_);
    field_ = buildJsonField(this, messageJson);
    auto* button = new FilledButton(this);
    button->setObjectName(QStringLiteral("blockButton"));
    button->setText(QStringLiteral("Block"));
    button->setAccessibleName(QStringLiteral("Block"));
    connect(button, &QPushButton::clicked, this, [this] { blockUser(); });

    auto* body = new QVBoxLayout;
    body->setContentsMargins(16, 8, 16, 16);
    body->setSpacing(12);
    body->addWidget(field_);
    body->addWidget(buildNote(
        this,
        QStringLiteral("Once you block the sender of the raw message above, the messages sent by this person "
                       "on this device will also be deleted immediately. Please note that if this person is "
                       "blocked by multiple people, we may ban this person's account. Of course, you can "
                       "also report a message from this person.")));
    body->addWidget(button, 0, Qt::AlignHCenter);
    body->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    {
        auto* bar = new PageBar(this);
        bar->setTitle(QStringLiteral("Block"));
        layout->addWidget(bar);
    }
    layout->addLayout(body, 1);
    setFocusProxy(field_);
}

// Stores the chat and sender identifiers as a pair. The result true tells whoever opened the
// screen that a block was made, while leaving by the back button gives no result.
QCoro::Task<void> BlockScreen::blockUser() {
    QPointer<BlockScreen> self(this);
    // Copied out of the members for the same reason as in sendReport: the screen may be gone
    // before the store call finishes.
    const InsertBlock insert = insert_;
    const QString chatUuid = chat_.chatUuid;
    const QString userUuid = message_.userUuid;
    QString failure;
    bool stored = false;
    try {
        co_await insert(chatUuid, userUuid);
        stored = true;
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    // With the screen gone there is nothing to close and nowhere to show an error, though the
    // store call has already run to its end.
    if (!self)
        co_return;
    if (stored) {
        if (Navigator* navigator = Navigator::of(this))
            navigator->popWith(true);
        co_return;
    }
    showErrorDialog(this, failure);
}

} // namespace vesk
