// A sealed file on the wire: the file cut into 524288-byte blocks, each sealed on its own, the boxes
// back to back with nothing between them. Every box but the last is 524316 bytes; an empty file is
// an empty stream.
#pragma once

#include "crypto/sealed_box.h"

#include <functional>
#include <memory>
#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QString>

namespace vesk {

inline constexpr qint64 kPlainBlockSize = 524288;
inline constexpr qint64 kCipherBlockSize = kPlainBlockSize + kSealedBoxOverhead;

// What a stream does to its blocks. CopyForMeasurement moves them through unchanged, with zeros in
// place of nonce and tag: the same stream, framing and threads without the cipher, so that a
// benchmark can tell the cost of sealing from that of the transfer. Nothing else uses it.
enum class BlockCipher { AesGcm, CopyForMeasurement };

// What seals and opens the boxes of one file: the chat's Key, its ChatUUID and the UserUUID of the
// member the file belongs to.
struct FileSealing {
    QString key;
    QString chatUuid;
    QString userUuid;
    BlockCipher cipher = BlockCipher::AesGcm;
};

// sealBoxInto and openBoxInto with the identity of `sealing`, or the copy that stands in for them.
void sealBlockInto(const FileSealing& sealing, QByteArrayView plain, char* out);
qsizetype openBlockInto(const FileSealing& sealing, QByteArrayView box, char* out);

// The length of the sealed stream of a file of `plainLength` bytes.
qint64 uploadContentLength(qint64 plainLength);

// Progress of one upload. Both may be empty.
struct UploadProgress {
    // After each full block: the whole percentage of the file sealed so far (truncated).
    std::function<void(int percent)> onPercent;
    // Once the last bytes are sealed and the body is complete.
    std::function<void()> markUploadDone;
};

// The block packer of one upload: takes the file's chunks in order and appends the sealed boxes to
// the body. Holds at most one block of the file.
class EncryptingUploadListener {
public:
    EncryptingUploadListener(FileSealing sealing, qint64 length, UploadProgress progress);

    // Seals every block the chunk completes; after the file's last byte, seals the rest as the
    // last box and reports the end. Throws Failure (kind Range) for bytes beyond the file's length.
    void onChunk(QByteArrayView chunk, QByteArray& body);
    // An empty file has no chunk: this ends its (empty) body.
    void finishEmpty();

    bool finished() const { return finished_; }
    qint64 sent() const { return sent_; }

private:
    void seal(QByteArrayView plain, QByteArray& body);
    void finish(QByteArray& body);

    FileSealing sealing_;
    qint64 length_;
    UploadProgress progress_;
    QByteArray buffer_;
    qint64 sent_ = 0;
    bool finished_ = false;
};

// The body of a streamed upload, read by the HTTP client on the UI thread. A thread of its own reads
// the source and seals it a few blocks ahead, in order, so the UI thread only hands out sealed bytes;
// while the next block is not ready, reads give nothing and readyRead follows. Progress is reported
// on the UI thread as the blocks are handed out. A read failure ends the body early with failed()
// set, and calls onFailure so that the request can be aborted (the server still waits for the rest
// of Content-Length).
class SealingUploadBody : public QIODevice {
public:
    SealingUploadBody(std::unique_ptr<QIODevice> source, qint64 length, FileSealing sealing,
                      UploadProgress progress, std::function<void(const QString&)> onFailure = {});
    ~SealingUploadBody() override;

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    bool atEnd() const override;

    bool failed() const { return !failure_.isEmpty(); }
    QString failure() const { return failure_; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    // What the sealing thread made of one chunk of the source.
    struct Sealed {
        QByteArray bytes;
        QList<int> percents;
        bool last = false;
        QString failure;
    };

    Sealed sealNext();
    bool takeNext();
    void schedule();
    void fail(const QString& text);

    // The sealing thread's own.
    std::unique_ptr<QIODevice> source_;
    qint64 consumed_ = 0;
    EncryptingUploadListener listener_;
    QByteArray chunk_;
    Sealed* sealing_ = nullptr;
    bool sourceFailed_ = false;

    const qint64 length_;
    UploadProgress progress_;
    std::function<void(const QString&)> onFailure_;
    QByteArray out_;
    qint64 outPos_ = 0;
    bool ended_ = false;
    QString failure_;
    struct Pipeline;
    std::unique_ptr<Pipeline> pipeline_;
};

} // namespace vesk
