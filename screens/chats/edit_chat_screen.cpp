/*
 * Shows a stored chat for editing and offers its removal, with an EditChatState child doing the
 * work. Buttons and Enter call the state; changed brings redraw(), and finished closes the page
 * with the state's result. The constructor connects the signals, redraws once and only then starts
 * load(), which fills in names and avatars in steps. Updating and leaving have a flag and a ring
 * each.
 */
#include "edit_chat_screen.h"

#include "screens/signin/busy_ring.h"
#include "ui/buttons.h"

namespace vesk {

EditChatScreen::EditChatScreen(QString token, ChatRow chat, QWidget* parent)
    : QWidget(parent), state_(new EditChatState(std::move(token), std::move(chat), this)) {
    setObjectName(QStringLiteral("editChatScreen"));
    // The state hands this widget to its snack messages and error reports, so it is set before any
    // operation can run.
    state_->context = this;
    bar_ = new PageBar(this);
    QVBoxLayout* column = buildPage(this, bar_);
    cards_ = std::make_unique<ProfileCards>(column, state_);

    update_ = new FilledButton();
    update_->setObjectName(QStringLiteral("updateButton"));
    updateBusy_ = new BusyRing();
    updateBusy_->setObjectName(QStringLiteral("updateBusy"));
    leave_ = new TextButton(QPalette::WindowText);
    leave_->setObjectName(QStringLiteral("leaveButton"));
    leaveBusy_ = new BusyRing();
    leaveBusy_->setObjectName(QStringLiteral("leaveBusy"));
    deleteLocally_ = new TextButton(QPalette::WindowText);
    deleteLocally_->setObjectName(QStringLiteral("deleteLocallyButton"));
    column->addWidget(update_);
    column->addWidget(updateBusy_, 0, Qt::AlignHCenter);
    column->addWidget(leave_, 0, Qt::AlignHCenter);
    column->addWidget(leaveBusy_, 0, Qt::AlignHCenter);
    column->addWidget(deleteLocally_, 0, Qt::AlignHCenter);
    column->addStretch();

    setFocusProxy(cards_->chatNameField());
    connect(update_, &QPushButton::clicked, state_, [this] { state_->updateChat(); });
    // Enter in either name field acts as the Update button. Hiding that button while busy does not
    // stop the key, hence the test in the handler.
    for (QLineEdit* field : {cards_->chatNameField(), cards_->nameField()})
        connect(field, &QLineEdit::returnPressed, state_, [this] {
            if (!state_->busy)
                state_->updateChat();
        });
    connect(leave_, &QPushButton::clicked, state_, [this] { state_->leaveChat(); });
    connect(deleteLocally_, &QPushButton::clicked, state_, [this] { state_->deleteChatLocally(); });
    connect(state_, &ChatFormState::changed, this, &EditChatScreen::redraw);
    connect(state_, &ChatFormState::finished, this,
            [this](const QVariant& result) { closePage(this, result); });
    redraw();
    // The task runs at once up to its first real wait, so it has to come after the connections or
    // its early changes would be missed.
    state_->load();
}

EditChatScreen::~EditChatScreen() = default;

void EditChatScreen::redraw() {
    const EditChatState& s = *state_;
    bar_->setTitle(s.label(QStringLiteral("Edit Chat"), QStringLiteral("修改 Chat")));
    bar_->setBackName(s.label(QStringLiteral("Back"), QStringLiteral("返回")));
    cards_->redraw();
    update_->setText(s.label(QStringLiteral("Update"), QStringLiteral("更新")));
    update_->setVisible(!s.busy);
    updateBusy_->setVisible(s.busy);
    updateBusy_->setAccessibleName(s.label(QStringLiteral("Updating"), QStringLiteral("正在更新")));
    leave_->setText(s.label(QStringLiteral("Delete and leave Chat"), QStringLiteral("删除并退出 Chat")));
    // leaving is separate from busy: during a leave this button gives way to its ring, while
    // Update and the local delete stay visible.
    leave_->setVisible(!s.leaving);
    leaveBusy_->setVisible(s.leaving);
    leaveBusy_->setAccessibleName(s.label(QStringLiteral("Leaving"), QStringLiteral("正在退出")));
    deleteLocally_->setText(
        s.label(QStringLiteral("Delete Chat without leaving"), QStringLiteral("删除但不退出 Chat")));
}

} // namespace vesk
