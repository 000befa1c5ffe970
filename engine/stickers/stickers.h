// The user's sticker collection: adding image files or a message's image, and removing a sticker.
// The images are copies in the data directory under new names; the rows are the Sticker table's.
#pragma once

#include "model/message_record.h"
#include "store/queries.h"
#include "store/sql_row.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <qcorotask.h>

namespace vesk {

inline constexpr qsizetype MaxStickerCount = 100;
inline constexpr qint64 MaxStickerBytes = 1048576;

// The store writes of the collection; tests replace them.
struct StickerStore {
    std::function<QCoro::Task<void>(QList<StickerInput>)> insertStickers;
    std::function<QCoro::Task<void>(QString localFile)> deleteSticker;

    static StickerStore engineDefaults();
};

// The extension a sticker's copy is named with: the text after the last "." of the name, in its
// own case, when it is ASCII letters, digits and "_" only; else "vesk".
QString stickerExtension(const QString& fileName);

// Adds the image files at `paths` (in this order) to a collection of `currentCount` stickers. The
// count and every file's length are checked before anything is copied, and every file must be a
// readable image; a refusal or a failure leaves neither a row nor a copy behind. Gives the new rows
// as the store keeps them, to be appended to the panel's list. Throws the refusal's text.
QCoro::Task<SqlRows> addStickers(QStringList paths, qsizetype currentCount, QString dataDir, bool chinese,
                                 StickerStore store = StickerStore::engineDefaults());

// Adds the image of a message (Kind "image" with a local copy in the data directory) as a sticker.
// The message's Size, Width and Height are the sender's claims: the length is the local copy's and
// the pixel size is read from it. Gives the new row. Throws the refusal's text.
QCoro::Task<SqlRow> addToStickers(MessageRecord message, qsizetype currentCount, QString dataDir,
                                  bool chinese, StickerStore store = StickerStore::engineDefaults());

// Deletes the sticker's row and its upload records; its image file stays.
QCoro::Task<void> removeSticker(QString localFile, StickerStore store = StickerStore::engineDefaults());

} // namespace vesk
