/*
 * Drives a backup page through coroutines: it reads the stored chats, compares them with the
 * server's list, encodes a backup and restores one. loadChatsBackup() goes first, because leaving
 * chats and copying stay blocked by their busy flags until it succeeds. After a wait the
 * coroutines check a QPointer to this object before they touch its members, as the page may have
 * gone meanwhile.
 */
#include "chats_backup_state.h"

#include "core/failure.h"
#include "core/platform.h"
#include "store/app_data_dir.h"
#include "store/queries.h"
#include "ui/error_display.h"

#include <QClipboard>
#include <QGuiApplication>

namespace vesk {

namespace {

QStringList chatUuidsOf(const QList<ChatRow>& chats) {
    QStringList uuids;
    for (const ChatRow& chat : chats)
        uuids.append(chat.chatUuid);
    return uuids;
}

} // namespace

ChatsBackupState::ChatsBackupState(QString token, QObject* parent)
    : QObject(parent), isChinese(isChineseLocale()), token(std::move(token)) {}

QString ChatsBackupState::countsText() const {
    if (isChinese)
        return QStringLiteral("不在本设备上的 Chat: %1。已退出但仍在本设备上的 Chat: %2。")
            .arg(chatsNotOnDevice)
            .arg(chatsLeftOnDevice);
    // Each arg() fills the lowest placeholder left, so the order of the calls matters: 3 and 1
    // give "Chats not on this device: 3. Chats left but still on this device: 1."
    return QStringLiteral("Chats not on this device: %1. Chats left but still on this device: %2.")
        .arg(chatsNotOnDevice)
        .arg(chatsLeftOnDevice);
}

QCoro::Task<void> ChatsBackupState::fetchServerChatList() {
    QPointer<ChatsBackupState> self(this);
    const QStringList server = co_await fetchServerChatUuids(token);
    if (!self)
        co_return;
    // Counts against localChatUuids as loadChatsBackup() stored it; the local list is not read
    // anew here.
    const ChatCounts counts = compareChatLists(localChatUuids, server);
    chatsNotOnDevice = counts.notOnDevice;
    chatsLeftOnDevice = counts.leftOnDevice;
    emit changed();
}

QCoro::Task<void> ChatsBackupState::loadChatsBackup() {
    QPointer<ChatsBackupState> self(this);
    const QPointer<QWidget> where = context;
    try {
        const QList<ChatRow> listed = co_await loadChatList();
        if (!self)
            co_return;
        localChatUuids = chatUuidsOf(listed);
        co_await fetchServerChatList();
        if (!self)
            co_return;
        // Read again, since the list may have changed during the server request; the counts keep
        // to the first reading.
        const QList<ChatRow> chats = co_await loadChatList();
        if (!self)
            co_return;
        backupText = encodeChatsBackup(chats);
        // Cleared only once the text is encoded: a failure in an earlier step leaves both flags
        // set.
        leaveBusy = false;
        backupBusy = false;
        emit backupReady();
        emit changed();
    } catch (...) {
        // The controls that need the load keep their rings; restoring still works.
        if (self)
            reportErrorLater(where, QString(), std::current_exception());
    }
}

QCoro::Task<void> ChatsBackupState::leaveOtherChats() {
    if (leaveBusy)
        co_return;
    // Set before the first wait, so a second call made meanwhile returns at once.
    leaveBusy = true;
    emit changed();
    QPointer<ChatsBackupState> self(this);
    const QPointer<QWidget> where = context;
    std::exception_ptr failure;
    try {
        co_await vesk::leaveOtherChats(token, localChatUuids);
        if (self)
            co_await fetchServerChatList();
    } catch (...) {
        // Kept until after the cleanup, so the flag is cleared on failure too; a failed refresh of
        // the counts lands here as well.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    leaveBusy = false;
    emit changed();
    if (failure)
        showErrorDialog(where, errorText(failure), errorKind(failure));
}

void ChatsBackupState::copyBackupText() {
    // Until the load succeeds the text is empty, and copying it would wipe the clipboard.
    if (backupBusy)
        return;
    // QClipboard::setText has handed the text to the system when it returns.
    QGuiApplication::clipboard()->setText(backupText);
    showSnackMessage(context, label(QStringLiteral("Copied"), QStringLiteral("已复制")));
}

QCoro::Task<void> ChatsBackupState::restoreChats() {
    if (restoreBusy)
        co_return;
    restoreBusy = true;
    emit changed();
    QPointer<ChatsBackupState> self(this);
    const QPointer<QWidget> where = context;
    // Copies: the restore runs to its end even when the page has gone, and stores its chats.
    const QString backup = restoreText;
    const QString accountToken = token;
    const bool chinese = isChinese;
    std::exception_ptr failure;
    try {
        QString dir = dataDir;
        if (dir.isEmpty())
            dir = co_await appDataDir();
        co_await restoreChatsBackup(backup, accountToken, dir, chinese);
    } catch (...) {
        failure = std::current_exception();
    }
    // A page that has gone shows neither the failure nor the success.
    if (!self)
        co_return;
    restoreBusy = false;
    emit changed();
    if (failure)
        showErrorDialog(where, errorText(failure), errorKind(failure));
    else
        emit restored();
}

} // namespace vesk
