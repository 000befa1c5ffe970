/*
 * Lays out the join form over a JoinChatState child and keeps the two in step. Typed invitation
 * and token text goes from the fields to the state at once, the state's changed signal brings
 * redraw(), and redraw() passes the state back to the fields. Join or Enter starts joinChat(), and
 * finished closes the page with the result. load() comes last in the constructor, once the
 * connections are in place.
 */
#include "join_chat_screen.h"

#include "screens/signin/busy_ring.h"
#include "ui/buttons.h"

namespace vesk {

JoinChatScreen::JoinChatScreen(JoinChatArgs args, QWidget* parent)
    : QWidget(parent), state_(new JoinChatState(std::move(args), this)) {
    setObjectName(QStringLiteral("joinChatScreen"));
    state_->context = this;
    bar_ = new PageBar(this);
    QVBoxLayout* column = buildPage(this, bar_);

    auto* invitationCard = new FormCard();
    invitationCard->setObjectName(QStringLiteral("chatAndKeyCard"));
    chatAndKey_ = addField(invitationCard, "chatAndKeyField");
    chatAndKeyNote_ = addNote(invitationCard->column(), "chatAndKeyNote", 3);
    column->addWidget(invitationCard);

    cards_ = std::make_unique<ProfileCards>(column, state_);

    auto* tokenCard = new FormCard();
    tokenCard->setObjectName(QStringLiteral("userTokenCard"));
    userToken_ = addField(tokenCard, "userTokenField");
    userTokenNote_ = addNote(tokenCard->column(), "userTokenNote", 3);
    // Kept as a member because redraw() hides the whole card, note included, in reviewMode.
    userTokenCard_ = tokenCard;
    column->addWidget(tokenCard);

    join_ = new FilledButton();
    join_->setObjectName(QStringLiteral("joinButton"));
    join_->setAutoDefault(true);
    busy_ = new BusyRing();
    busy_->setObjectName(QStringLiteral("joinBusy"));
    column->addWidget(join_);
    column->addWidget(busy_, 0, Qt::AlignHCenter);
    column->addStretch();

    setFocusProxy(chatAndKey_.field);
    // Stores the text without calling update(), so typing alone asks for no redraw. The text has
    // to reach the state, since the next redraw() hands the state's text to the field and would
    // otherwise bring back the old one.
    connect(chatAndKey_.field, &QLineEdit::textChanged, state_,
            [this](const QString& text) { state_->chatAndKeyText = text; });
    connect(userToken_.field, &QLineEdit::textChanged, state_,
            [this](const QString& text) { state_->userTokenText = text; });
    connect(join_, &QPushButton::clicked, state_, [this] { state_->joinChat(); });
    // Enter in any of these four fields joins. joinChat() sets busy but does not test it, so the
    // handler does.
    for (QLineEdit* field :
         {chatAndKey_.field, cards_->chatNameField(), cards_->nameField(), userToken_.field})
        connect(field, &QLineEdit::returnPressed, state_, [this] {
            if (!state_->busy)
                state_->joinChat();
        });
    connect(state_, &ChatFormState::changed, this, &JoinChatScreen::redraw);
    connect(state_, &ChatFormState::finished, this,
            [this](const QVariant& result) { closePage(this, result); });
    redraw();
    // QCoro tasks start at once, so a given invitation and chat name are in the state before this
    // call returns; values from the store can follow later.
    state_->load();
}

JoinChatScreen::~JoinChatScreen() = default;

void JoinChatScreen::redraw() {
    const JoinChatState& s = *state_;
    bar_->setTitle(s.label(QStringLiteral("Join Chat"), QStringLiteral("加入 Chat")));
    bar_->setBackName(s.label(QStringLiteral("Back"), QStringLiteral("返回")));
    chatAndKey_.setLabel(QStringLiteral("Chat and Key"));
    showText(chatAndKey_.field, s.chatAndKeyText);
    chatAndKeyNote_->setText(s.label(QStringLiteral("The Chat and Key shared by your friend."),
                                     QStringLiteral("你朋友分享的 Chat and Key。")));
    cards_->redraw();
    // joinChat() passes an empty token in reviewMode, so whatever the hidden field holds has no
    // effect.
    userTokenCard_->setVisible(!s.reviewMode);
    userToken_.setLabel(
        s.label(QStringLiteral("[Optional] User Token"), QStringLiteral("[可选] User Token")));
    showText(userToken_.field, s.userTokenText);
    userTokenNote_->setText(
        s.label(QStringLiteral("Only when this Chat requires additional joining verification, "
                               "User Token is usually provided by the Chat creator."),
                QStringLiteral("仅当此 Chat 需要额外的加入验证，User Token 通常由 Chat 创建者提供。")));
    join_->setText(s.label(QStringLiteral("Join"), QStringLiteral("加入")));
    join_->setVisible(!s.busy);
    busy_->setVisible(s.busy);
    busy_->setAccessibleName(s.label(QStringLiteral("Joining"), QStringLiteral("正在加入")));
}

// The options pass through untouched. With only a token, as joinChatPage() calls it, all three are
// nullopt, so load() prefills nothing and returns before it reads the store.
QWidget* createJoinChatScreen(const QString& token, std::optional<QString> initialChatAndKey,
                              std::optional<QString> initialChatName,
                              std::optional<bool> prefillFromLastJoined) {
    return new JoinChatScreen(
        JoinChatArgs{token, std::move(initialChatAndKey), std::move(initialChatName), prefillFromLastJoined});
}

} // namespace vesk
