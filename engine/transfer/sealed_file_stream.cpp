#include "sealed_file_stream.h"

#include "core/failure.h"

#include <cstring>

namespace vesk {

void sealBlockInto(const FileSealing& sealing, QByteArrayView plain, char* out) {
    if (sealing.cipher == BlockCipher::AesGcm) {
        sealBoxInto(sealing.key, sealing.chatUuid, sealing.userUuid, plain, out);
        return;
    }
    std::memset(out, 0, size_t(kNonceLength));
    std::memcpy(out + kNonceLength, plain.data(), size_t(plain.size()));
    std::memset(out + kNonceLength + plain.size(), 0, size_t(kTagLength));
}

qsizetype openBlockInto(const FileSealing& sealing, QByteArrayView box, char* out) {
    if (sealing.cipher == BlockCipher::AesGcm)
        return openBoxInto(sealing.key, sealing.chatUuid, sealing.userUuid, box, out);
    if (box.size() < kSealedBoxOverhead)
        throw Failure(QStringLiteral("The sealed box is shorter than %1 bytes.").arg(kSealedBoxOverhead),
                      FailureKind::Decoding);
    const qsizetype length = box.size() - kSealedBoxOverhead;
    std::memcpy(out, box.data() + kNonceLength, size_t(length));
    return length;
}

qint64 uploadContentLength(qint64 plainLength) {
    const qint64 rest = plainLength % kPlainBlockSize;
    return plainLength / kPlainBlockSize * kCipherBlockSize + (rest ? rest + kSealedBoxOverhead : 0);
}

EncryptingUploadListener::EncryptingUploadListener(FileSealing sealing, qint64 length,
                                                   UploadProgress progress)
    : sealing_(std::move(sealing)), length_(length), progress_(std::move(progress)) {
    buffer_.reserve(kPlainBlockSize);
}

void EncryptingUploadListener::seal(QByteArrayView plain, QByteArray& body) {
    const qsizetype at = body.size();
    body.resize(at + plain.size() + kSealedBoxOverhead);
    sealBlockInto(sealing_, plain, body.data() + at);
}

void EncryptingUploadListener::onChunk(QByteArrayView chunk, QByteArray& body) {
    if (finished_ || sent_ + buffer_.size() + chunk.size() > length_)
        throw Failure(
            QStringLiteral("The file has more than the %1 bytes it had when the upload began").arg(length_),
            FailureKind::Range);
    while (!chunk.isEmpty()) {
        QByteArrayView block;
        if (buffer_.isEmpty() && chunk.size() >= kPlainBlockSize) {
            // A whole block in the chunk is sealed where it lies.
            block = chunk.first(kPlainBlockSize);
            chunk = chunk.sliced(kPlainBlockSize);
        } else {
            const qsizetype take = qMin<qsizetype>(kPlainBlockSize - buffer_.size(), chunk.size());
            buffer_.append(chunk.first(take));
            chunk = chunk.sliced(take);
            if (buffer_.size() < kPlainBlockSize)
                break;
            block = buffer_;
        }
        seal(block, body);
        buffer_.resize(0);
        sent_ += kPlainBlockSize;
        if (progress_.onPercent)
            progress_.onPercent(int(double(sent_) * 100.0 / double(length_)));
    }
    if (sent_ + buffer_.size() == length_)
        finish(body);
}

void EncryptingUploadListener::finishEmpty() {
    if (length_ != 0 || finished_)
        return;
    QByteArray none;
    finish(none);
}

void EncryptingUploadListener::finish(QByteArray& body) {
    if (!buffer_.isEmpty()) {
        seal(buffer_, body);
        buffer_.resize(0);
    }
    finished_ = true;
    if (progress_.markUploadDone)
        progress_.markUploadDone();
}

SealingUploadBody::SealingUploadBody(std::unique_ptr<QIODevice> source, qint64 length, FileSealing sealing,
                                     UploadProgress progress, std::function<void(const QString&)> onFailure)
    : source_(std::move(source)), length_(length), listener_(std::move(sealing), length, std::move(progress)),
      onFailure_(std::move(onFailure)) {
    chunk_.resize(qMin(length_, kPlainBlockSize));
    out_.reserve(2 * kCipherBlockSize);
    QIODevice::open(QIODevice::ReadOnly);
}

SealingUploadBody::~SealingUploadBody() = default;

qint64 SealingUploadBody::bytesAvailable() const {
    return out_.size() - outPos_ + QIODevice::bytesAvailable();
}

bool SealingUploadBody::atEnd() const {
    return outPos_ == out_.size() && (listener_.finished() || failed()) && QIODevice::bytesAvailable() == 0;
}

void SealingUploadBody::fail(const QString& text) {
    failure_ = text;
    setErrorString(text);
    if (onFailure_)
        onFailure_(text);
}

bool SealingUploadBody::fill() {
    out_.resize(0);
    outPos_ = 0;
    if (length_ == 0) {
        listener_.finishEmpty();
        return true;
    }
    const qint64 want = qMin(kPlainBlockSize, length_ - consumed_);
    const qint64 got = source_->read(chunk_.data(), want);
    if (got < 0) {
        fail(QStringLiteral("Reading the file failed: %1").arg(source_->errorString()));
        return false;
    }
    if (got == 0) {
        fail(QStringLiteral("The file ended after %1 of its %2 bytes").arg(consumed_).arg(length_));
        return false;
    }
    consumed_ += got;
    try {
        listener_.onChunk(QByteArrayView(chunk_.constData(), got), out_);
    } catch (...) {
        // Nothing may leave this function: the HTTP client calls it.
        out_.resize(0);
        fail(errorText(std::current_exception()));
        return false;
    }
    return true;
}

qint64 SealingUploadBody::readData(char* data, qint64 maxSize) {
    qint64 total = 0;
    while (total < maxSize) {
        if (outPos_ == out_.size()) {
            if (listener_.finished() || failed() || !fill())
                break;
            continue;
        }
        const qint64 n = qMin(maxSize - total, qint64(out_.size()) - outPos_);
        std::memcpy(data + total, out_.constData() + outPos_, size_t(n));
        outPos_ += n;
        total += n;
    }
    if (total == 0 && (listener_.finished() || failed()))
        return -1;
    return total;
}

} // namespace vesk
