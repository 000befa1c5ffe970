/*
 * Lays out the create form and ties it to a CreateChatState, which the screen owns as a QObject
 * child. A click or Enter starts createChat() on the state; the state answers with changed, which
 * runs redraw(), and with finished, which closes the page with the result. Captions and visibility
 * are set in redraw(), not in the constructor.
 */
#include "create_chat_screen.h"

#include "screens/signin/busy_ring.h"
#include "ui/buttons.h"

namespace vesk {

CreateChatScreen::CreateChatScreen(QString token, QWidget* parent)
    : QWidget(parent), state_(new CreateChatState(std::move(token), this)) {
    setObjectName(QStringLiteral("createChatScreen"));
    state_->context = this;
    bar_ = new PageBar(this);
    QVBoxLayout* column = buildPage(this, bar_);

    auto* keyCard = new FormCard();
    keyCard->setObjectName(QStringLiteral("keyCard"));
    key_ = addField(keyCard, "keyField");
    // The Key can be read here but not edited; createChat() takes it from the state's keyText, not
    // from this field.
    key_.field->setEnabled(false);
    keyNote_ = addNote(keyCard->column(), "keyNote", 3);
    column->addWidget(keyCard);

    cards_ = std::make_unique<ProfileCards>(column, state_);

    create_ = new FilledButton();
    create_->setObjectName(QStringLiteral("createButton"));
    // Lets Enter press the button while it has focus; outside a dialog a push button has this off
    // by default.
    create_->setAutoDefault(true);
    busy_ = new BusyRing();
    busy_->setObjectName(QStringLiteral("createBusy"));
    column->addWidget(create_);
    column->addWidget(busy_, 0, Qt::AlignHCenter);
    column->addStretch();

    setFocusProxy(cards_->chatNameField());
    connect(create_, &QPushButton::clicked, state_, [this] { state_->createChat(); });
    for (QLineEdit* field : {cards_->chatNameField(), cards_->nameField()})
        connect(field, &QLineEdit::returnPressed, state_, [this] {
            // Hiding the button does not stop Enter in the fields, so busy is tested here to keep
            // a second creation from starting.
            if (!state_->busy)
                state_->createChat();
        });
    connect(state_, &ChatFormState::changed, this, &CreateChatScreen::redraw);
    connect(state_, &ChatFormState::finished, this,
            [this](const QVariant& result) { closePage(this, result); });
    redraw();
}

CreateChatScreen::~CreateChatScreen() = default;

void CreateChatScreen::redraw() {
    const CreateChatState& s = *state_;
    bar_->setTitle(s.label(QStringLiteral("Create Chat"), QStringLiteral("创建 Chat")));
    bar_->setBackName(s.label(QStringLiteral("Back"), QStringLiteral("返回")));
    key_.setLabel(QStringLiteral("Key"));
    showText(key_.field, s.keyText);
    keyNote_->setText(
        s.label(QStringLiteral("This is a Key for encrypting messages, it is saved locally only."),
                QStringLiteral("这是用于加密消息的密钥，仅保存在本地。")));
    cards_->redraw();
    create_->setText(s.label(QStringLiteral("Create"), QStringLiteral("创建")));
    create_->setVisible(!s.busy);
    busy_->setVisible(s.busy);
    busy_->setAccessibleName(s.label(QStringLiteral("Creating"), QStringLiteral("正在创建")));
}

} // namespace vesk
