// What the create, join and edit screens share: the two names and two avatars of a chat, their
// pickers and checks, the busy flag and the screen's language.
#pragma once

#include "chats/chat_operations.h"
#include "core/failure.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <optional>
#include <qcorotask.h>

namespace vesk {

enum class AvatarSlot { Chat, Own };

class ChatFormState : public QObject {
    Q_OBJECT
public:
    explicit ChatFormState(QObject* parent = nullptr);

    bool isChinese = false;
    QString chatNameText; // as typed; every use trims it
    QString nameText;
    AvatarPick chatAvatar;
    AvatarPick ownAvatar;
    bool busy = false;
    // Where dialogs and snack messages open: the screen.
    QPointer<QWidget> context;

    QString label(const QString& english, const QString& chinese) const {
        return isChinese ? chinese : english;
    }

    // The avatar picker: a cancelled or refused pick keeps the avatar as it was.
    QCoro::Task<void> pickAvatar(AvatarSlot slot);

    // The first missing name or avatar, in field order, as the screen says it; empty when none is.
    QString missingProfileText() const;
    // The names trimmed, with both avatars.
    ChatProfile profile() const;

    void update() { emit changed(); }

signals:
    void changed();
    // The action is done; the screen closes with the result.
    void finished(const QVariant& result);

protected:
    // A pick has replaced the avatar.
    virtual void avatarPicked(AvatarSlot) {}
    void showError(const QString& text, FailureKind kind = FailureKind::Validation);
    void showError(const std::exception_ptr& error);
};

} // namespace vesk
