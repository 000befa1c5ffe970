#include "chat_screen.h"

#include "composer/composer.h"
#include "core/clock.h"
#include "core/failure.h"
#include "ui/error_display.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace vesk {

namespace {

QString label(bool chinese, const char* english, const char* chineseText) {
    return chinese ? QString::fromUtf8(chineseText) : QString::fromUtf8(english);
}

} // namespace

ChatScreen::ChatScreen(ChatScreenParams params, ChatServices services, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chatScreen"));
    // The state outlives the widget until its teardown has saved the draft.
    state_ = new ChatScreenState(std::move(params), std::move(services));

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("messageList"));
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    composer_ = new Composer(state_, this);
    composer_->hidePanelsOnPressIn(list_->viewport());
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addWidget(composer_);

    ChatScreenState* s = state_;
    connect(s, &ChatScreenState::changed, this, [this] {
        if (redrawQueued_)
            return;
        redrawQueued_ = true;
        QTimer::singleShot(0, this, [this] { redraw(); });
    });
    connect(s, &ChatScreenState::scrollToNewestRequested, list_, [this] { list_->scrollToBottom(); });
    connect(s, &ChatScreenState::errorRaised, this, [this](const QString& text, bool afterFrame) {
        QPointer<ChatScreen> self(this);
        if (afterFrame)
            QTimer::singleShot(0, this, [self, text] {
                if (self)
                    showErrorDialog(self, text);
            });
        else
            showErrorDialog(this, text);
    });
    connect(s, &ChatScreenState::tornDown, s, &QObject::deleteLater);
    connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { reportScroll(); });
    connect(list_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { reportScroll(); });

    state_->initChatScreen();
}

ChatScreen::~ChatScreen() {
    // The list's scroll bar reports while the rows are taken down below; none of it reaches the state,
    // and nothing of the state's reaches a half-destroyed screen.
    list_->verticalScrollBar()->disconnect(this);
    if (state_)
        disconnect(state_, nullptr, this, nullptr);
    if (state_) {
        state_->composerText = composer_->text();
        state_->disposeChatScreen();
    }
}

void ChatScreen::reportScroll() {
    // While the rows are rebuilt the bar passes through positions the user never scrolled to.
    if (!state_ || redrawing_)
        return;
    // The list is drawn oldest at the top, so the newest end is the bottom: offset 0 there.
    const QScrollBar* bar = list_->verticalScrollBar();
    MessageHistory& history = state_->history();
    history.messageScroll = {true, double(bar->maximum() - bar->value()), double(bar->maximum())};
    history.onChatScroll();
}

void ChatScreen::redraw() {
    redrawQueued_ = false;
    if (!state_)
        return;
    QScrollBar* bar = list_->verticalScrollBar();
    const int fromBottom = bar->maximum() - bar->value();
    redrawing_ = true;
    list_->clear();
    auto add = [&](const MessageRecord& record, const std::shared_ptr<PendingMessage>& pending) {
        auto* item = new QListWidgetItem(list_);
        QWidget* row = buildRow(record, pending);
        item->setSizeHint(row->sizeHint());
        list_->setItemWidget(item, row);
    };
    if (state_->history().loadingOlder) {
        auto* item = new QListWidgetItem(label(state_->isChinese, "Loading…", "加载中…"), list_);
        item->setTextAlignment(Qt::AlignCenter);
    }
    for (const MessageRecord& record : std::as_const(state_->history().messages))
        add(record, nullptr);
    for (const auto& pending : std::as_const(state_->sender().pendingMessages))
        add(pending->record, pending);
    // Keep the distance from the newest end, so older pages do not move what the user reads.
    bar->setValue(bar->maximum() - fromBottom);
    redrawing_ = false;
    reportScroll();
}

QWidget* ChatScreen::buildRow(const MessageRecord& record, const std::shared_ptr<PendingMessage>& pending) {
    const bool zh = state_->isChinese;
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("messageRow"));
    row->setProperty("messageUuid", record.messageUuid);
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(8, 4, 8, 4);

    auto* head = new QHBoxLayout;
    auto* name = new QLabel(row);
    name->setObjectName(QStringLiteral("senderName"));
    name->setTextFormat(Qt::PlainText);
    name->setText(record.name);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    // A time beyond the calendar's range (a sender's clock can claim anything) shows as nothing;
    // the row itself is drawn like any other.
    QString when;
    try {
        when = formatMessageTime(record.createdAt, zh);
    } catch (const Failure&) {
    }
    auto* time = new QLabel(when, row);
    time->setObjectName(QStringLiteral("messageTime"));
    head->addWidget(name);
    head->addWidget(time);
    head->addStretch(1);

    QString content;
    if (state_->history().deletedMessages.value(record.messageUuid))
        content = QStringLiteral("DELETED");
    else if (record.kind == QLatin1String("text") || record.kind == QLatin1String("markdown"))
        content = record.text.value_or(QString());
    else
        content = record.kind;
    auto* body = new QLabel(row);
    body->setObjectName(QStringLiteral("messageContent"));
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->setText(content);
    layout->addLayout(head);
    layout->addWidget(body);

    if (pending && record.sending) {
        auto* status = new QHBoxLayout;
        const int sending = *record.sending;
        QString text;
        if (sending == -1)
            text = label(zh, "Failed", "发送失败");
        else if (sending == 0)
            text = label(zh, "Sending…", "发送中…");
        else
            text = QStringLiteral("%1%").arg(sending);
        auto* state = new QLabel(text, row);
        state->setObjectName(QStringLiteral("sendState"));
        status->addWidget(state);
        if (sending == -1) {
            auto* resend = new QPushButton(label(zh, "Resend", "重新发送"), row);
            resend->setObjectName(QStringLiteral("resendButton"));
            QPointer<ChatScreenState> s = state_;
            std::weak_ptr<PendingMessage> weak = pending;
            connect(resend, &QPushButton::clicked, row, [s, weak] {
                if (auto p = weak.lock(); p && s)
                    s->resendMessage(p);
            });
            status->addWidget(resend);
        }
        status->addStretch(1);
        layout->addLayout(status);
    }
    return row;
}

} // namespace vesk
