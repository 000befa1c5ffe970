/*
 * Runs one add at a time from the text the page holds, and reports through changed() and then
 * either added() or an error dialog.
 */
#include "add_chat_state.h"

#include "chats/add_chat_from_info.h"
#include "core/failure.h"
#include "core/platform.h"
#include "store/app_data_dir.h"
#include "ui/error_display.h"

namespace vesk {

AddChatState::AddChatState(QString token, QString text, QObject* parent)
    : QObject(parent), isChinese(isChineseLocale()), token(std::move(token)), text(std::move(text)) {}

QCoro::Task<void> AddChatState::addChatFromInfo() {
    if (busy)
        co_return;
    busy = true;
    emit changed();
    QPointer<AddChatState> self(this);
    const QPointer<QWidget> where = context;
    // Copies: the page may close while the add runs.
    const QString line = text;
    const QString accountToken = token;
    const bool chinese = isChinese;
    std::exception_ptr failure;
    QString chatUuid;
    try {
        QString dir = dataDir;
        if (dir.isEmpty())
            dir = co_await appDataDir();
        // The vesk:: prefix is needed: the member of the same name would hide the free function.
        chatUuid = co_await vesk::addChatFromInfo(line, accountToken, dir, chinese);
    } catch (...) {
        // Kept for later, so that busy is cleared before the dialog appears.
        failure = std::current_exception();
    }
    // self is null if the state was destroyed during the wait; the outcome is then dropped
    // silently.
    if (self) {
        busy = false;
        emit changed();
    }
    if (failure) {
        if (self)
            showErrorDialog(where, errorText(failure), errorKind(failure));
    } else if (self) {
        emit added(chatUuid);
    }
}

} // namespace vesk
