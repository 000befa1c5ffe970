/*
 * Shows one text field and an add button, and leaves the work to an AddChatState that it owns.
 * Edits go into the state at once, and Enter in the field or a press of the button starts the add.
 * The state answers with changed(), which refreshes labels and the busy ring, and with added(),
 * which closes the page and hands the ChatUUID to whoever opened it.
 */
#include "add_chat_screen.h"

#include "screens/account/page_parts.h"
#include "screens/signin/busy_ring.h"
#include "ui/buttons.h"
#include "ui/navigator.h"

#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace vesk {

AddChatScreen::AddChatScreen(QString token, QString text, QWidget* parent)
    : QWidget(parent), state_(new AddChatState(std::move(token), std::move(text), this)) {
    setObjectName(QStringLiteral("addChatScreen"));
    // The state gets this page as the place for its error dialogs. It is held there as a QPointer,
    // which turns null when the page is destroyed.
    state_->context = this;
    header_ = new PageBar(this);

    QVBoxLayout* layout = buildPage(this, header_, 560);
    QWidget* column = layout->parentWidget();
    auto* card = new Card(column);
    fieldLabel_ = new QLabel(QStringLiteral("Chat"), card);
    fieldLabel_->setObjectName(QStringLiteral("addChatFieldLabel"));
    field_ = new QLineEdit(card);
    field_->setObjectName(QStringLiteral("addChatField"));
    // Filled before textChanged is connected, from the text the state already holds. From then on
    // text flows only from the field to the state.
    field_->setText(state_->text);
    fieldLabel_->setBuddy(field_);
    explanation_ = new QLabel(card);
    explanation_->setObjectName(QStringLiteral("addChatExplanation"));
    explanation_->setWordWrap(true);
    explanation_->setForegroundRole(QPalette::PlaceholderText);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(16, 12, 16, 12);
    cardLayout->addWidget(fieldLabel_);
    cardLayout->addWidget(field_);
    cardLayout->addWidget(explanation_);

    addButton_ = new FilledButton(column);
    addButton_->setAutoDefault(true); // Enter presses it, as Space does
    addButton_->setObjectName(QStringLiteral("addChatButton"));
    busy_ = new BusyRing(column);
    busy_->setObjectName(QStringLiteral("addChatBusy"));

    layout->setContentsMargins(24, 16, 24, 24);
    layout->setSpacing(16);
    layout->addWidget(card);
    layout->addWidget(addButton_, 0, Qt::AlignHCenter);
    layout->addWidget(busy_, 0, Qt::AlignHCenter);
    layout->addStretch();

    // Not a focus proxy: a proxy would take Tab's wrap-around away from the back arrow.
    firstFocus_ = field_;

    connect(field_, &QLineEdit::textChanged, state_, [this](const QString& value) { state_->text = value; });
    // Both ways of starting share one method, whose busy check drops a second request, for example
    // Enter pressed twice.
    connect(field_, &QLineEdit::returnPressed, state_, [this] { state_->addChatFromInfo(); });
    connect(addButton_, &QPushButton::clicked, state_, [this] { state_->addChatFromInfo(); });
    connect(state_, &AddChatState::changed, this, &AddChatScreen::redraw);
    connect(state_, &AddChatState::added, this, &AddChatScreen::close);
    redraw();
}

// Sets the labels, names and busy display anew from the state, so it can run at any time. It
// leaves the field's text alone, so a change of the busy flag does not disturb the cursor.
void AddChatScreen::redraw() {
    const AddChatState& s = *state_;
    header_->setTitle(s.label(QStringLiteral("Add Chat"), QStringLiteral("添加 Chat")));
    header_->setBackName(s.label(QStringLiteral("Back"), QStringLiteral("返回")));
    field_->setAccessibleName(QStringLiteral("Chat"));
    const QString explanation =
        s.label(QStringLiteral("The chat information shared by yourself across different devices under your "
                               "same account."),
                QStringLiteral("你自己分享的你同账号不同设备上的 Chat 信息。"));
    explanation_->setText(explanation);
    field_->setAccessibleDescription(explanation);
    addButton_->setText(s.label(QStringLiteral("Add"), QStringLiteral("添加")));
    busy_->setAccessibleName(s.label(QStringLiteral("Adding"), QStringLiteral("正在添加")));
    showBusyInPlace(addButton_, busy_, s.busy);
}

// The add finishes at a time the user does not control, so another page may lie on top by then.
// The check keeps the result from popping that page; this one then stays open, although the chat
// has been added.
void AddChatScreen::close(const QString& chatUuid) {
    Navigator* navigator = Navigator::of(this);
    if (navigator && navigator->top() == this)
        navigator->popWith(chatUuid);
}

// Focus given to the page itself moves on to the text field. Passing the original reason on lets
// the field react as if it had been focused directly, for instance by Tab.
void AddChatScreen::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    if (firstFocus_)
        firstFocus_->setFocus(event->reason());
}

} // namespace vesk
