/*
 * Builds two cards, one for the chat's name and avatar and one for the user's own, and binds them
 * to a ChatFormState. Typing goes straight from the fields into the state, and a click on an
 * avatar asks the state to pick a new one. The way back is redraw(), which copies labels, texts
 * and avatars from the state into the widgets. The constructor leaves labels and notes blank and
 * does not subscribe to the state, so callers must run redraw() once after construction and again
 * after a change.
 */
#include "profile_cards.h"

namespace vesk {

namespace {

AvatarCircle* addAvatar(FormCard* card, const char* objectName) {
    auto* avatar = new AvatarCircle(card);
    avatar->setObjectName(QString::fromLatin1(objectName));
    card->column()->addWidget(avatar, 0, Qt::AlignHCenter);
    return avatar;
}

QLabel* addCaption(FormCard* card, const char* objectName) {
    QLabel* caption = addNote(card->column(), objectName, 0, 12);
    caption->setAlignment(Qt::AlignHCenter);
    return caption;
}

} // namespace

// QLineEdit::setText puts the cursor at the end and clears the selection and the undo history.
// Each keystroke is already in the state when a redraw comes, so the comparison lets someone
// typing in the middle of a name carry on there.
void showText(QLineEdit* field, const QString& text) {
    if (field->text() != text)
        field->setText(text);
}

ProfileCards::ProfileCards(QVBoxLayout* column, ChatFormState* state) : state_(state) {
    auto* chatCard = new FormCard();
    chatCard->setObjectName(QStringLiteral("chatCard"));
    chatName_ = addField(chatCard, "chatNameField");
    chatNameNote_ = addNote(chatCard->column(), "chatNameNote");
    chatAvatar_ = addAvatar(chatCard, "chatAvatarButton");
    chatAvatarCaption_ = addCaption(chatCard, "chatAvatarCaption");
    column->addWidget(chatCard);

    auto* ownCard = new FormCard();
    ownCard->setObjectName(QStringLiteral("ownCard"));
    name_ = addField(ownCard, "nameField");
    nameNote_ = addNote(ownCard->column(), "nameNote", 3);
    ownAvatar_ = addAvatar(ownCard, "ownAvatarButton");
    ownAvatarCaption_ = addCaption(ownCard, "ownAvatarCaption");
    column->addWidget(ownCard);

    // The lambdas capture the state and not this object, and the state is also the context of each
    // connection. The connections therefore end with the state, and they do not depend on how long
    // the ProfileCards object lives.
    QObject::connect(chatName_.field, &QLineEdit::textChanged, state,
                     [state](const QString& text) { state->chatNameText = text; });
    QObject::connect(name_.field, &QLineEdit::textChanged, state,
                     [state](const QString& text) { state->nameText = text; });
    QObject::connect(chatAvatar_, &QAbstractButton::clicked, state,
                     [state] { state->pickAvatar(AvatarSlot::Chat); });
    QObject::connect(ownAvatar_, &QAbstractButton::clicked, state,
                     [state] { state->pickAvatar(AvatarSlot::Own); });
}

void ProfileCards::redraw() {
    const ChatFormState& s = *state_;
    chatName_.setLabel(s.label(QStringLiteral("Chat Name"), QStringLiteral("Chat 名称")));
    chatNameNote_->setText(s.label(QStringLiteral("Other members cannot see this name."),
                                   QStringLiteral("其他成员看不到此名称。")));
    chatAvatarCaption_->setText(s.label(QStringLiteral("Other members cannot see this avatar."),
                                        QStringLiteral("其他成员看不到此头像。")));
    chatAvatar_->setAccessibleName(s.label(QStringLiteral("Chat avatar"), QStringLiteral("Chat 头像")));
    name_.setLabel(s.label(QStringLiteral("Your Name"), QStringLiteral("你的名称")));
    nameNote_->setText(s.label(QStringLiteral("Members in this chat can see this name."),
                               QStringLiteral("此 Chat 里的成员可以看到此名称。")));
    ownAvatarCaption_->setText(s.label(QStringLiteral("Members in this chat can see this avatar."),
                                       QStringLiteral("此 Chat 里的成员可以看到此头像。")));
    ownAvatar_->setAccessibleName(s.label(QStringLiteral("Your avatar"), QStringLiteral("你的头像")));
    showText(chatName_.field, s.chatNameText);
    showText(name_.field, s.nameText);
    chatAvatar_->setAvatar(s.chatAvatar);
    ownAvatar_->setAvatar(s.ownAvatar);
}

} // namespace vesk
