/*
 * Proposes a Key on construction and turns the form into a stored chat. createChat() validates,
 * copies what it needs into locals, awaits the work and reports through finished or showError(); a
 * QPointer tells it afterwards whether the object still exists.
 */
#include "create_chat_state.h"

#include "core/uuid.h"
#include "store/app_data_dir.h"

namespace vesk {

CreateChatState::CreateChatState(QString token, QObject* parent)
    : ChatFormState(parent), keyText(newUuidV4()), token_(std::move(token)) {}

QCoro::Task<void> CreateChatState::createChat() {
    QPointer<CreateChatState> self(this);
    busy = true;
    update();
    try {
        const QString key = keyText.trimmed();
        if (key.isEmpty())
            throw Failure(label(QStringLiteral("You forgot Key"), QStringLiteral("你忘记了 Key")),
                          FailureKind::Validation);
        if (const QString missing = missingProfileText(); !missing.isEmpty())
            throw Failure(missing, FailureKind::Validation);
        // From here to the last await only locals are used, so closing the page does not stop the
        // creation; only the finish is skipped.
        const QString token = token_;
        const ChatProfile chat = profile();
        const QString dataDir = co_await appDataDir();
        const QString chatUuid = co_await vesk::createChat(token, key, chat, dataDir);
        if (self) {
            // Cleared before finished, whose handler may take the page and this object away.
            busy = false;
            update();
            emit finished(chatUuid);
        }
        co_return;
    } catch (...) {
        if (self)
            showError(std::current_exception());
    }
    if (self) {
        busy = false;
        update();
    }
}

} // namespace vesk
