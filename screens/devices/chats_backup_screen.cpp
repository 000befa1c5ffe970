/*
 * Lays out three sections on one scrolling page: the chat counts with a button to leave chats, the
 * backup text with a copy button, and a field with a button to restore from. The work is done by a
 * ChatsBackupState that the page owns; the buttons call it, and its signals drive the display.
 * Loading starts when the page is first shown. After that changed() refreshes labels and busy
 * rings, backupReady() fills the backup field, and restored() closes the page.
 */
#include "chats_backup_screen.h"

#include "screens/account/page_parts.h"
#include "screens/signin/busy_ring.h"
#include "ui/buttons.h"
#include "ui/navigator.h"

#include <QFocusEvent>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace vesk {

namespace {

// Builds a text field in a card and appends the card to the page's layout. Both the backup and the
// restore field come from here, so it leaves the field editable and the caller disables it where
// needed.
QPlainTextEdit* textCard(QWidget* column, QVBoxLayout* layout, const char* name) {
    auto* card = new Card(column);
    auto* field = new QPlainTextEdit(card);
    field->setObjectName(QString::fromLatin1(name));
    field->setFrameShape(QFrame::NoFrame);
    field->setMinimumHeight(120);
    // Tab moves on to the next control; Enter inserts a line break.
    field->setTabChangesFocus(true);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(12, 8, 12, 8);
    cardLayout->addWidget(field);
    layout->addWidget(card);
    return field;
}

// A Plain frame line is drawn in the widget's foreground colour. Taking that from the Mid role
// makes the line follow the palette instead of a fixed colour.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

} // namespace

ChatsBackupScreen::ChatsBackupScreen(QString token, QWidget* parent)
    : QWidget(parent), state_(new ChatsBackupState(std::move(token), this)) {
    setObjectName(QStringLiteral("chatsBackupScreen"));
    state_->context = this;
    header_ = new PageBar(this);

    QVBoxLayout* layout = buildPage(this, header_, 640);
    QWidget* column = layout->parentWidget();
    // These replace the margins and spacing that buildPage() gave the column.
    layout->setContentsMargins(24, 16, 24, 24);
    layout->setSpacing(12);

    otherHeading_ = greyText(column, "otherHeading", false);
    layout->addWidget(otherHeading_);
    auto* countsCard = new Card(column);
    counts_ = new QLabel(countsCard);
    counts_->setObjectName(QStringLiteral("chatCounts"));
    counts_->setAlignment(Qt::AlignCenter);
    counts_->setWordWrap(true);
    auto* countsLayout = new QVBoxLayout(countsCard);
    countsLayout->setContentsMargins(16, 14, 16, 14);
    countsLayout->addWidget(counts_);
    layout->addWidget(countsCard);
    leaveButton_ = new FilledButton(column);
    leaveButton_->setAutoDefault(true); // Enter presses it, as Space does
    leaveButton_->setObjectName(QStringLiteral("leaveOtherChatsButton"));
    // Lets the button fill the column's width. The ring below it is added with a centre alignment
    // instead, so it keeps its own size.
    leaveButton_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    leaveBusy_ = new BusyRing(column);
    leaveBusy_->setObjectName(QStringLiteral("leaveOtherChatsBusy"));
    layout->addWidget(leaveButton_);
    layout->addWidget(leaveBusy_, 0, Qt::AlignHCenter);

    layout->addWidget(divider(column));
    backupHeading_ = greyText(column, "backupHeading", false);
    layout->addWidget(backupHeading_);
    backupField_ = textCard(column, layout, "backupField");
    // Shown only: "Copy" is the way to take it.
    backupField_->setEnabled(false);
    backupField_->setFocusPolicy(Qt::NoFocus);
    copyButton_ = new FilledButton(column);
    copyButton_->setAutoDefault(true); // Enter presses it, as Space does
    copyButton_->setObjectName(QStringLiteral("copyBackupButton"));
    copyButton_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    copyBusy_ = new BusyRing(column);
    copyBusy_->setObjectName(QStringLiteral("copyBackupBusy"));
    layout->addWidget(copyButton_);
    layout->addWidget(copyBusy_, 0, Qt::AlignHCenter);
    backupNote_ = greyText(column, "backupNote", true);
    layout->addWidget(backupNote_);

    layout->addWidget(divider(column));
    restoreHeading_ = greyText(column, "restoreHeading", false);
    layout->addWidget(restoreHeading_);
    restoreField_ = textCard(column, layout, "restoreField");
    restoreButton_ = new FilledButton(column);
    restoreButton_->setAutoDefault(true); // Enter presses it, as Space does
    restoreButton_->setObjectName(QStringLiteral("restoreButton"));
    restoreButton_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    restoreBusy_ = new BusyRing(column);
    restoreBusy_->setObjectName(QStringLiteral("restoreBusy"));
    layout->addWidget(restoreButton_);
    layout->addWidget(restoreBusy_, 0, Qt::AlignHCenter);
    restoreNote_ = greyText(column, "restoreNote", true);
    layout->addWidget(restoreNote_);
    // Takes up the spare height in a tall window, so the sections stay together at the top instead
    // of spreading apart.
    layout->addStretch();

    // Not a focus proxy: a proxy would take Tab's wrap-around away from the back arrow.
    firstFocus_ = restoreField_;

    // Unlike QLineEdit's signal, textChanged of QPlainTextEdit carries no text, so the handler has
    // to read the field. The state thus holds the current text before the restore button can be
    // pressed.
    connect(restoreField_, &QPlainTextEdit::textChanged, state_,
            [this] { state_->restoreText = restoreField_->toPlainText(); });
    connect(leaveButton_, &QPushButton::clicked, state_, [this] { state_->leaveOtherChats(); });
    connect(copyButton_, &QPushButton::clicked, state_, [this] { state_->copyBackupText(); });
    connect(restoreButton_, &QPushButton::clicked, state_, [this] { state_->restoreChats(); });
    // The backup text has its own signal and is not set in redraw(). setPlainText replaces the
    // whole document and resets the scroll position, which would otherwise happen at each change
    // of a busy flag.
    connect(state_, &ChatsBackupState::backupReady, this,
            [this] { backupField_->setPlainText(state_->backupText); });
    connect(state_, &ChatsBackupState::changed, this, &ChatsBackupScreen::redraw);
    connect(state_, &ChatsBackupState::restored, this, &ChatsBackupScreen::close);
    // The labels and buttons were created without text; this first call fills them before the page
    // is shown.
    redraw();
}

// Loading waits for the first show, so a caller can still adjust the state through state() after
// construction. Qt sends a show event each time the page becomes visible again, and started_ keeps
// those from loading a second time.
void ChatsBackupScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (started_)
        return;
    started_ = true;
    state_->loadChatsBackup();
}

// Writes everything that depends on the language or on a busy flag, and can be repeated freely.
// The contents of the two text fields are left out on purpose: the backup arrives by its own
// signal, and the restore text belongs to the user.
void ChatsBackupScreen::redraw() {
    const ChatsBackupState& s = *state_;
    // The title is English in both languages.
    header_->setTitle(QStringLiteral("Chats"));
    header_->setBackName(s.label(QStringLiteral("Back"), QStringLiteral("返回")));
    otherHeading_->setText(s.label(QStringLiteral("Other"), QStringLiteral("其他")));
    counts_->setText(s.countsText());
    leaveButton_->setText(
        s.label(QStringLiteral("Leave Chats not on this device"), QStringLiteral("退出不在本设备上的 Chat")));
    leaveBusy_->setAccessibleName(s.label(QStringLiteral("Loading"), QStringLiteral("正在加载")));
    backupHeading_->setText(s.label(QStringLiteral("Backup"), QStringLiteral("备份")));
    // The heading above is a separate label that is not tied to the field as a buddy, so the field
    // needs its own name for assistive technology. The restore field is named in the same way.
    backupField_->setAccessibleName(s.label(QStringLiteral("Backup"), QStringLiteral("备份")));
    copyButton_->setText(s.label(QStringLiteral("Copy"), QStringLiteral("复制")));
    copyBusy_->setAccessibleName(s.label(QStringLiteral("Loading"), QStringLiteral("正在加载")));
    backupNote_->setText(
        s.label(QStringLiteral(
                    "Back up all Chat information on this device. Usually used when the device is no longer "
                    "in use and needs to be migrated to a new device."),
                QStringLiteral("备份本设备上的所有 Chat 的信息。通常用于本设备不再使用，以迁移到新设备。")));
    restoreHeading_->setText(s.label(QStringLiteral("Restore"), QStringLiteral("恢复")));
    restoreField_->setAccessibleName(s.label(QStringLiteral("Restore"), QStringLiteral("恢复")));
    restoreButton_->setText(s.label(QStringLiteral("Restore"), QStringLiteral("恢复")));
    restoreBusy_->setAccessibleName(s.label(QStringLiteral("Restoring"), QStringLiteral("正在恢复")));
    restoreNote_->setText(s.label(
        QStringLiteral(
            "Restore backup. The backup data is a string array in JSON format. The backup data cannot "
            "contain the Chat that has been left. This device cannot already have Chat in the backup. "
            "This may take several minutes."),
        QStringLiteral(
            "恢复备份。备份数据是一个 JSON 格式的字符串数组。备份数据中不可含有已退出的 Chat。本设备不可已有"
            "备份数据中的 Chat。这可能需要几分钟。")));
    // Each action has its own flag and ring, so one can show as running while the other two keep
    // their buttons. A new action needs all three: button, ring and flag.
    showBusyInPlace(leaveButton_, leaveBusy_, s.leaveBusy);
    showBusyInPlace(copyButton_, copyBusy_, s.backupBusy);
    showBusyInPlace(restoreButton_, restoreBusy_, s.restoreBusy);
}

// Runs when a restore has succeeded and gives the page's opener true as the result. A restore can
// take long enough for another page to be opened above this one; the check then leaves that page
// in place, and this one stays open too.
void ChatsBackupScreen::close() {
    Navigator* navigator = Navigator::of(this);
    if (navigator && navigator->top() == this)
        navigator->popWith(true);
}

// Focus given to the page goes to the restore field, the one text field here that accepts typing.
// firstFocus_ is a QPointer, so the check also covers a field that has already been destroyed.
void ChatsBackupScreen::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    if (firstFocus_)
        firstFocus_->setFocus(event->reason());
}

} // namespace vesk
