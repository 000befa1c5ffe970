// Stand-ins for the composer's suites: the store, the upload host and the pipeline of one chat, and
// the open-file dialog and clipboard services. Each suspends before it answers, as the real ones do.
#pragma once

#include "conversation/chat_screen_state.h"
#include "engine/test_support.h"
#include "platform/clipboard_image.h"
#include "platform/file_dialog.h"
#include "toolkit/binding.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <qcorotimer.h>

namespace vesk::test {

using namespace std::chrono_literals;

// Gives the composer's tests a whole chat without a network or a database.
// ComposerWorld::services() hands out the store and upload functions, ComposerPipeline records
// what is sent, and two fakes answer for the dialog and the clipboard with whatever the test put
// into them. Several of the functions hold the world's address, so a ComposerWorld has to outlive
// the state that uses its services. Requests and sent records are kept in order for the tests to
// count.
inline const QString ComposerChatId = QStringLiteral("0f8b8a52-4a4e-4b8e-9d3c-1a2b3c4d5e6f");

class ComposerPipeline : public MessagePipeline {
public:
    bool updatingNow = false;
    QList<MessageRecord> sent;

    bool updating() const override { return updatingNow; }
    // The arguments come by value because the body goes on after a suspension, when the caller's
    // objects may be gone.
    QCoro::Task<void> send(ChatRow, MessageRecord record) override {
        co_await QCoro::sleepFor(0ms);
        // Recorded only after the suspension, so a test has to await the send or poll before it
        // looks here.
        sent.append(record);
    }
    QCoro::Task<OlderPage> fetchOlderPage(QString, QString, QStringList markers) override {
        co_await QCoro::sleepFor(0ms);
        co_return OlderPage{{}, markers};
    }
    QCoro::Task<void> dropGapMarkers(QString, QStringList) override { co_await QCoro::sleepFor(0ms); }
    // Plays the confirmation of a sent message: the record comes back without its sending state.
    // The signal is emitted directly, so its effects can be checked right after the call.
    void echo(MessageRecord record) {
        record.sending.reset();
        emit echoed(record);
    }
};

class FakeFileDialog : public FileDialog {
public:
    QStringList answer;
    QList<FileKind> kinds;
    QList<bool> multiple;

    QCoro::Task<QStringList> pickFiles(QWidget*, QString, FileKind kind, bool many) override {
        // Noted before the suspension, so the request is on record even while the pick is still
        // open.
        kinds.append(kind);
        multiple.append(many);
        co_await QCoro::sleepFor(0ms);
        // A copy: the task's co_return moves from what it is given.
        QStringList paths = answer;
        co_return paths;
    }
};

class FakeClipboardImage : public ClipboardImage {
public:
    // Left empty, it stands for a clipboard without an image.
    QByteArray bytes;
    QByteArray imageBytes() override { return bytes; }
};

// The store and the upload host of one chat.
struct ComposerWorld {
    QTemporaryDir dir;
    QList<UploadRequest> uploads;
    // The local file comes first in the key, so the entries of one sticker in several chats can be
    // found by prefix.
    QMap<QString, QString> stickerUploads; // LocalFile + ChatUUID -> FileUUID
    SqlRows stickers;

    QCoro::Task<QString> upload(UploadRequest request) {
        uploads.append(request);
        co_await QCoro::sleepFor(0ms);
        if (request.progress.markUploadDone)
            request.progress.markUploadDone();
        // Numbered by the uploads so far: the first gives "file-1", the next "file-2". Equal ids
        // on two messages therefore show that an upload was reused.
        co_return QStringLiteral("file-%1").arg(uploads.size());
    }

    ChatServices services() {
        ChatServices s;
        const QString path = dir.path();
        // A capture lives in the lambda and not in the coroutine frame, so the ChatServices
        // holding it must stay alive until the call has finished.
        s.appDataDir = [path]() -> QCoro::Task<QString> {
            co_await QCoro::sleepFor(0ms);
            co_return path;
        };
        s.loadDraft = [](QString) -> QCoro::Task<std::optional<QString>> {
            co_await QCoro::sleepFor(0ms);
            co_return std::nullopt;
        };
        s.saveDraft = [](QString, QString) -> QCoro::Task<void> { co_await QCoro::sleepFor(0ms); };
        s.loadStickers = [this]() -> QCoro::Task<SqlRows> {
            co_await QCoro::sleepFor(0ms);
            co_return stickers;
        };
        s.loadBlockedUsers = [](QString) -> QCoro::Task<QStringList> { co_return {}; };
        s.findUploadedSticker = [this](QString local, QString chat) -> QCoro::Task<std::optional<QString>> {
            co_await QCoro::sleepFor(0ms);
            // Finding nothing is what makes the caller upload the sticker; insertStickerOnChat
            // fills in the same key afterwards.
            if (stickerUploads.contains(local + chat))
                co_return stickerUploads.value(local + chat);
            co_return std::nullopt;
        };
        s.insertStickerOnChat = [this](QString local, QString chat, QString file) -> QCoro::Task<void> {
            co_await QCoro::sleepFor(0ms);
            stickerUploads.insert(local + chat, file);
        };
        s.loadLocalPage = [](QString, std::optional<QString>) -> QCoro::Task<QList<MessageRecord>> {
            co_await QCoro::sleepFor(0ms);
            co_return {};
        };
        s.loadGapMarkers = [](QString) -> QCoro::Task<QStringList> {
            co_await QCoro::sleepFor(0ms);
            co_return {};
        };
        s.uploadSealedFile = [this](UploadRequest request) { return upload(std::move(request)); };
        s.probeVideo = [](QString) -> QCoro::Task<VideoInfo> {
            co_await QCoro::sleepFor(0ms);
            co_return VideoInfo{640, 360, 12};
        };
        s.writeVideoThumbnail = [path](QString, int, int) -> QCoro::Task<QString> {
            co_await QCoro::sleepFor(0ms);
            const QString thumb = QDir(path).filePath(QStringLiteral("thumb.jpg"));
            // Writes a real picture, so code that opens the returned path finds a readable JPEG.
            QImage(8, 8, QImage::Format_RGB32).save(thumb, "JPG");
            co_return thumb;
        };
        return s;
    }
};

inline ChatRow composerChat() {
    ChatRow c;
    c.chatUuid = ComposerChatId;
    c.userUuid = QStringLiteral("u-me");
    c.key = QStringLiteral("key");
    c.name = QStringLiteral("Ann");
    return c;
}

// A PNG of `width` x `height` padded to exactly `length` bytes (image readers stop at its end).
inline QByteArray pngOf(int width, int height, qint64 length = 0) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // A length below the encoded size, the default 0 included, leaves the PNG as it is. A picture
    // of 90 bytes with length 1000 gets 910 zero bytes after its end.
    if (length > bytes.size())
        bytes.append(QByteArray(length - bytes.size(), '\0'));
    return bytes;
}

// Returns the path, or an empty string when opening or writing fails, so callers check for
// emptiness.
inline QString writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return file.fileName();
}

// A file of `length` bytes without writing them.
inline QString sparseFile(const QString& path, qint64 length) {
    QFile file(path);
    // Opening alone creates the file, so a length of 0 gives an empty file and not a failure.
    if (!file.open(QIODevice::WriteOnly) || !file.resize(length))
        return {};
    return file.fileName();
}

} // namespace vesk::test
