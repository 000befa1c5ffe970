// The save control of a file message: copies its attachment into the user's Downloads folder,
// downloading it first (with a progress ring) when this device has no copy.
#pragma once

#include "model/chat_row.h"
#include "model/message_record.h"

#include <optional>
#include <qcorotask.h>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace vesk {

// fileSaveProgress: the whole percent of each save's download while it runs, by MessageUUID.
class FileSaveState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    std::optional<int> downloading(const QString& messageUuid) const;
    // setFileSaveState: a state update; none removes the percent.
    void setDownloading(const QString& messageUuid, std::optional<int> percent);

signals:
    void changed(const QString& messageUuid);

private:
    QHash<QString, int> downloading_;
};

// Whether the row has a save control: a file message that is not on its way out.
bool hasSaveControl(const MessageRecord& record);

struct FileSavePlace {
    QString dataDir;
    QString token;
    QPointer<FileSaveState> progress; // may be null: no ring
};

// saveAttachment: the local copy (bytes, or dataDir/LocalFile when it exists) or else a download of
// the sealed file into the data directory as FileUUID.extension, checked against the message's Size
// and the announced length; then the copy into Downloads under the message's FileName (a free name:
// " (1)" and so on when taken). Returns the saved file's path. Throws with a clear text; nothing
// half-written is left in Downloads or the temporary folder.
QCoro::Task<QString> saveAttachment(FileSavePlace place, ChatRow chat, MessageRecord record);

// onSaveAttachment: saveAttachment, then the snack "Saved" (Chinese when asked); a failure goes to
// the error dialog as its bare text and no snack follows. Returns the saved path, empty on failure.
QCoro::Task<QString> onSaveAttachment(QPointer<QWidget> context, bool isChinese, FileSavePlace place,
                                      ChatRow chat, MessageRecord record);

} // namespace vesk
