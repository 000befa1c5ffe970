// The Chats page's state: this device's chats against the account's on the server, the backup text
// of this device and a restore. It pops with true after a restore.
#pragma once

#include "chats/chats_backup.h"

#include <functional>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcorotask.h>

namespace vesk {

class ChatsBackupState : public QObject {
    Q_OBJECT
public:
    explicit ChatsBackupState(QString token, QObject* parent = nullptr);

    bool isChinese = false;
    QString token;
    QStringList localChatUuids;
    int chatsNotOnDevice = 0;
    int chatsLeftOnDevice = 0;
    bool leaveBusy = true;
    bool backupBusy = true;
    QString backupText;
    bool restoreBusy = false;
    QString restoreText; // the restore field's text, as typed
    // Where avatar files go; the application data directory when empty.
    QString dataDir;
    QPointer<QWidget> context;

    QString label(const QString& english, const QString& chinese) const {
        return isChinese ? chinese : english;
    }
    QString countsText() const;

    // When the page starts: the local list, the server's counts, the backup text.
    QCoro::Task<void> loadChatsBackup();
    QCoro::Task<void> leaveOtherChats();
    // Writes the backup text to the clipboard, then confirms with "Copied".
    void copyBackupText();
    QCoro::Task<void> restoreChats();

signals:
    void changed();
    // The backup text is ready (the field shows it).
    void backupReady();
    void restored();

private:
    QCoro::Task<void> fetchServerChatList();
};

} // namespace vesk
