/*
 * Adds images to the sticker collection as file copies plus store rows, and removes sticker rows.
 * Both ways of adding first check the count, then check and measure the files on a worker thread,
 * and then pass a list of Checked entries to store. store copies the files, inserts the rows and
 * undoes the copies if the insert fails. The database writes go through the functions in
 * StickerStore, and file work that may take long goes through offThread, which carries exceptions
 * back to the awaiting coroutine.
 */
#include "stickers.h"

#include "core/clock.h"
#include "core/failure.h"
#include "core/uuid.h"
#include "media/image_size.h"
#include "transfer/local_names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <exception>
#include <optional>
#include <qcorofuture.h>
#include <type_traits>

namespace vesk {

namespace {

// The number in both texts repeats MaxStickerCount and has to change with it.
QString tooManyText(bool chinese) {
    return chinese ? QString::fromUtf8("表情一共不能超过 100 个。")
                   : QStringLiteral("The total number of stickers cannot exceed 100.");
}

// 1024kb is MaxStickerBytes, 1024 * 1024 = 1048576; the texts and the constant have to change
// together.
QString tooLargeText(bool chinese) {
    return chinese ? QString::fromUtf8("单个表情不能超过 1024kb。")
                   : QStringLiteral("A single sticker cannot exceed 1024kb.");
}

// The name after the last separator of either kind: a path picked on this system has "/".
QString nameOf(const QString& path) {
    // A missing separator gives -1, so a plain "cat.png" is kept whole from index 0, and
    // "a\b/cat.png" is cut after the "/". A path that ends in a separator gives an empty name.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

// The length of an existing, readable file; the file system's text otherwise.
qint64 readableLength(const QString& path) {
    // The file is opened, not just looked up, so that a missing or unreadable one is refused here
    // with the system's reason.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("%1: %2").arg(nameOf(path), file.errorString()), FailureKind::Other);
    return file.size();
}

// What is checked before anything is written.
struct Checked {
    QString source;
    // Its localFile is the new name in the data directory, chosen before the copy exists.
    StickerInput row;
};

// Copies each checked file to its new name through a temporary one; on a failure every copy made
// so far is removed again. Runs on a worker thread.
void copyAll(const QList<Checked>& files, const QString& dataDir) {
    QStringList made;
    for (const Checked& file : files) {
        const QString target = localPath(dataDir, file.row.localFile);
        const QString temporary = target + QStringLiteral(".part");
        // QFile::copy does not overwrite, so a leftover temporary file would make the copy fail.
        QFile::remove(temporary);
        // The final name appears only after the whole content has been copied, so a half-written
        // image never stands under it.
        const bool copied = QFile::copy(file.source, temporary) && QFile::rename(temporary, target);
        if (!copied) {
            QFile::remove(temporary);
            for (const QString& path : std::as_const(made))
                QFile::remove(path);
            throw Failure(QStringLiteral("The sticker could not be copied: %1").arg(nameOf(file.source)),
                          FailureKind::Other);
        }
        // Listed only once the rename has succeeded; a failure at the third file therefore removes
        // the first two targets and the third's temporary file.
        made.append(target);
    }
}

// Undoes a copyAll that succeeded, for the case that the rows could not be inserted. Failed
// removals are ignored, so the insert's own error is the one reported.
void removeCopies(const QList<Checked>& files, const QString& dataDir) {
    for (const Checked& file : files)
        QFile::remove(localPath(dataDir, file.row.localFile));
}

// Runs file work on a worker thread and hands its result or its failure back as it is: the thread
// pool would wrap anything but its own exception type.
template <typename R> struct Outcome {
    // Either value or failure is set: an exception in the work leaves value empty.
    std::optional<R> value;
    std::exception_ptr failure;
};

// The work must return a value, as std::optional cannot hold void. It outlives the caller's
// statement, so it should own what it uses; the callers here capture copies.
template <typename F> QCoro::Task<std::invoke_result_t<F>> offThread(F work) {
    using R = std::invoke_result_t<F>;
    QFuture<Outcome<R>> running = QtConcurrent::run([work = std::move(work)] {
        Outcome<R> outcome;
        try {
            outcome.value.emplace(work());
        } catch (...) {
            // Caught inside the pool's function, so the future itself always finishes with an
            // ordinary result.
            outcome.failure = std::current_exception();
        }
        return outcome;
    });
    Outcome<R> outcome = co_await running;
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
    co_return std::move(*outcome.value);
}

// Builds the row in memory under the table's column names, so the caller gets it without another
// query.
SqlRow rowOf(const StickerInput& input, qint64 lastUsedAt) {
    return SqlRow{
        {QStringLiteral("Size"), input.size},           {QStringLiteral("Width"), input.width},
        {QStringLiteral("Height"), input.height},       {QStringLiteral("FileName"), input.fileName},
        {QStringLiteral("LocalFile"), input.localFile}, {QStringLiteral("last_used_at"), lastUsedAt}};
}

// Copies, then inserts the rows in one call; the copies go again when the insert fails.
QCoro::Task<SqlRows> store(QList<Checked> files, QString dataDir, StickerStore stickerStore) {
    auto copying = [files, dataDir] {
        copyAll(files, dataDir);
        // copyAll returns nothing, and offThread needs a result to carry.
        return true;
    };
    // Made before it is awaited, as every task here: GCC 12 destroys the temporaries of a co_await
    // expression twice.
    QCoro::Task<bool> copied = offThread(std::move(copying));
    co_await std::move(copied);
    QList<StickerInput> rows;
    for (const Checked& file : std::as_const(files))
        rows.append(file.row);
    // Taken once, so all stickers added together carry the same last_used_at in the returned rows.
    const qint64 now = nowSeconds();
    try {
        QCoro::Task<void> inserting = stickerStore.insertStickers(rows);
        co_await std::move(inserting);
    } catch (...) {
        // The insert failed, so no row will refer to these copies. The original exception goes on
        // to the caller.
        removeCopies(files, dataDir);
        throw;
    }
    SqlRows added;
    for (const StickerInput& row : std::as_const(rows))
        added.append(rowOf(row, now));
    co_return added;
}

} // namespace

StickerStore StickerStore::engineDefaults() {
    StickerStore s;
    // The vesk:: prefix is needed here and below: inside the struct the bare names mean its own
    // members.
    s.insertStickers = [](QList<StickerInput> rows) { return vesk::insertStickers(std::move(rows)); };
    s.deleteSticker = [](QString localFile) { return vesk::deleteSticker(std::move(localFile)); };
    return s;
}

// "a.tar.gz" gives "gz" and "Cat.PNG" gives "PNG", while "photo", "photo." and "a.p-g" all give
// "vesk". The result is never empty and holds no separator or dot, so it can be put into a file
// name as it is.
QString stickerExtension(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot < 0 ? QString() : fileName.mid(dot + 1);
    const bool word = !ext.isEmpty() && std::all_of(ext.begin(), ext.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
    });
    return word ? ext : QStringLiteral("vesk");
}

QCoro::Task<SqlRows> addStickers(QStringList paths, qsizetype currentCount, QString dataDir, bool chinese,
                                 StickerStore stickerStore) {
    // Exactly 100 is allowed: 98 stickers take two more files, but three would make 101 and all
    // three are refused.
    if (currentCount + paths.size() > MaxStickerCount)
        throw Failure(tooManyText(chinese), FailureKind::Validation);
    // Every check before the first copy, off the UI thread: a refusal adds nothing.
    auto checking = [paths, chinese] {
        QList<Checked> files;
        // All lengths are checked in a pass of their own, so one file that is too large refuses
        // the whole list before any image is read.
        for (const QString& path : paths) {
            if (readableLength(path) > MaxStickerBytes)
                throw Failure(tooLargeText(chinese), FailureKind::Validation);
        }
        for (const QString& path : paths) {
            const QString name = nameOf(path);
            const QSize size = readImageSize(path);
            StickerInput row;
            row.size = QFileInfo(path).size();
            row.width = size.width();
            row.height = size.height();
            row.fileName = name;
            // The copy's name comes from a new UUID, so two picked files with the same name do not
            // collide in the data directory. The original name lives on in fileName.
            row.localFile = newUuidV4() + QLatin1Char('.') + stickerExtension(name);
            files.append(Checked{path, row});
        }
        return files;
    };
    QCoro::Task<QList<Checked>> checked = offThread(std::move(checking));
    QList<Checked> files = co_await std::move(checked);
    QCoro::Task<SqlRows> storing = store(std::move(files), dataDir, stickerStore);
    co_return co_await std::move(storing);
}

QCoro::Task<SqlRow> addToStickers(MessageRecord message, qsizetype currentCount, QString dataDir,
                                  bool chinese, StickerStore stickerStore) {
    // One sticker is to be added, so 99 still passes and 100 is refused.
    if (currentCount >= MaxStickerCount)
        throw Failure(tooManyText(chinese), FailureKind::Validation);
    const QString localFile = message.localFile.value_or(QString());
    // A localFile that starts with "full:" counts as no copy, just as an empty one does.
    if (message.kind != QLatin1String("image") || localFile.isEmpty() ||
        localFile.startsWith(QLatin1String("full:")))
        throw Failure(QStringLiteral("The image has no copy on this device"), FailureKind::Validation);
    // The name comes with the message, so any folder part is cut off, whichever separator it uses.
    const QString fileName = nameOf(message.fileName.value_or(QString()));
    const QString source = localPath(dataDir, localFile);
    auto checking = [source, fileName, chinese] {
        if (readableLength(source) > MaxStickerBytes)
            throw Failure(tooLargeText(chinese), FailureKind::Validation);
        const QSize size = readImageSize(source);
        StickerInput row;
        row.size = QFileInfo(source).size();
        row.width = size.width();
        row.height = size.height();
        row.fileName = fileName;
        row.localFile = newUuidV4() + QLatin1Char('.') + stickerExtension(fileName);
        // A list of one, so that store handles this case just like a list of picked files.
        return QList<Checked>{Checked{source, row}};
    };
    QCoro::Task<QList<Checked>> checked = offThread(std::move(checking));
    QList<Checked> files = co_await std::move(checked);
    QCoro::Task<SqlRows> storing = store(std::move(files), dataDir, stickerStore);
    const SqlRows added = co_await std::move(storing);
    // store returns one row for each file it was given, and one was given, so first() has a row to
    // return.
    co_return added.first();
}

QCoro::Task<void> removeSticker(QString localFile, StickerStore stickerStore) {
    QCoro::Task<void> deleting = stickerStore.deleteSticker(std::move(localFile));
    co_await std::move(deleting);
}

} // namespace vesk
