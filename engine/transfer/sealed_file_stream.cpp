/*
 * Seals a file block by block and serves the result as the body of an upload. A reader's call to
 * readData drains the current sealed block and then takes the next from a queue of tasks, each of
 * which reads a piece of the source and passes it to the listener that cuts and seals it. The
 * source, the chunk buffer and the listener are used by the tasks, while the output block and the
 * end and failure state belong to the reading side. Progress and failures travel inside each
 * task's result, so the callbacks run on the reading side, in file order.
 */
#include "sealed_file_stream.h"

#include "core/failure.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <QFuture>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QThreadPool>

namespace vesk {

// Writes nonce, content and tag, so out needs room for the plain size plus kSealedBoxOverhead.
// Other ciphers than AesGcm keep this layout with zeroed nonce and tag, so the length arithmetic
// is the same for both.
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
    // A box of exactly kSealedBoxOverhead bytes holds no content and gives 0.
    const qsizetype length = box.size() - kSealedBoxOverhead;
    std::memcpy(out, box.data() + kNonceLength, size_t(length));
    return length;
}

// Two full blocks and 10 bytes give 2 * kCipherBlockSize + 10 + kSealedBoxOverhead. An exact
// multiple has no trailing short box and an empty file has length 0, which matches what onChunk
// and finish emit.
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

// Chunks may have any size: whole blocks are sealed directly, remainders wait in buffer_ until a
// later chunk fills them. The chunk that reaches length_ also flushes the short last block.
void EncryptingUploadListener::onChunk(QByteArrayView chunk, QByteArray& body) {
    // Checked before anything is sealed, so a chunk that is too long adds nothing to the body.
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
        // Only after sealing, because block may be a view of buffer_.
        buffer_.resize(0);
        sent_ += kPlainBlockSize;
        // Counts full blocks only: a file of 2.5 blocks reports 40 and 80, and its end is told by
        // markUploadDone.
        if (progress_.onPercent)
            progress_.onPercent(int(double(sent_) * 100.0 / double(length_)));
    }
    if (sent_ + buffer_.size() == length_)
        finish(body);
}

// For an empty file whose upload delivers no chunk; the finished_ test keeps markUploadDone from
// being called twice.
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

namespace {

// Sealed blocks made ahead of the HTTP client: enough to keep it busy while the next one is
// sealed, few enough to keep the upload's memory small.
constexpr int kBlocksAhead = 4;

} // namespace

struct SealingUploadBody::Pipeline {
    // Set by the reading side while tasks on the pool read it, hence atomic.
    std::atomic<bool> stopping = false;
    std::deque<QFuture<Sealed>> pending;
    QFutureWatcher<Sealed> watcher;
    QThreadPool pool;
};

SealingUploadBody::SealingUploadBody(std::unique_ptr<QIODevice> source, qint64 length, FileSealing sealing,
                                     UploadProgress progress, std::function<void(const QString&)> onFailure)
    : source_(std::move(source)),
      listener_(std::move(sealing), length,
                UploadProgress{[this](int percent) { sealing_->percents.append(percent); }, {}}),
      length_(length), progress_(std::move(progress)), onFailure_(std::move(onFailure)),
      pipeline_(std::make_unique<Pipeline>()) {
    chunk_.resize(qMin(length_, kPlainBlockSize));
    // One thread runs the tasks in queue order, which keeps the blocks in file order and lets them
    // share the source and listener without a lock.
    pipeline_->pool.setMaxThreadCount(1);
    QObject::connect(&pipeline_->watcher, &QFutureWatcherBase::finished, this, [this] { emit readyRead(); });
    // The source is first read when the HTTP client first asks for bytes, as a plain body would be.
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

SealingUploadBody::~SealingUploadBody() {
    // What is queued is dropped; the block being sealed is finished before the source goes.
    pipeline_->stopping = true;
    // Tasks still queued see stopping and return empty results; waiting for them keeps the members
    // they use alive.
    pipeline_->pool.waitForDone();
}

// Tops the queue up to kBlocksAhead, even past the end of the file: a one-block file gets four
// tasks, of which the last three return empty results that takeNext does not reach.
void SealingUploadBody::schedule() {
    if (length_ == 0)
        return;
    while (pipeline_->pending.size() < size_t(kBlocksAhead))
        pipeline_->pending.push_back(QtConcurrent::run(&pipeline_->pool, [this] { return sealNext(); }));
}

SealingUploadBody::Sealed SealingUploadBody::sealNext() {
    Sealed sealed;
    if (pipeline_->stopping || sourceFailed_ || listener_.finished())
        return sealed;
    // Reads no further than length_, even if the file has grown. The listener finishes once
    // length_ bytes are consumed, so want is above 0 here and a read of 0 means that the file
    // ended early.
    const qint64 want = qMin(kPlainBlockSize, length_ - consumed_);
    const qint64 got = source_->read(chunk_.data(), want);
    if (got < 0)
        sealed.failure = QStringLiteral("Reading the file failed: %1").arg(source_->errorString());
    else if (got == 0)
        sealed.failure =
            QStringLiteral("The file ended after %1 of its %2 bytes").arg(consumed_).arg(length_);
    if (!sealed.failure.isEmpty()) {
        sourceFailed_ = true;
        return sealed;
    }
    consumed_ += got;
    sealing_ = &sealed;
    try {
        // After a short read the listener may only buffer, leaving sealed.bytes empty without a
        // failure.
        listener_.onChunk(QByteArrayView(chunk_.constData(), got), sealed.bytes);
    } catch (...) {
        sealed.bytes.clear();
        sealed.failure = errorText(std::current_exception());
        sourceFailed_ = true;
    }
    sealing_ = nullptr;
    sealed.last = listener_.finished();
    return sealed;
}

// Counts the rest of out_ and the front block if it is ready; finished blocks behind it are left
// out.
qint64 SealingUploadBody::bytesAvailable() const {
    qint64 available = out_.size() - outPos_;
    if (!pipeline_->pending.empty() && pipeline_->pending.front().isFinished())
        available += pipeline_->pending.front().result().bytes.size();
    return available;
}

bool SealingUploadBody::atEnd() const {
    return outPos_ == out_.size() && (ended_ || failed());
}

void SealingUploadBody::fail(const QString& text) {
    failure_ = text;
    setErrorString(text);
    if (onFailure_)
        onFailure_(text);
}

// Moves the next sealed block into out_ once it is ready. False when there is none yet.
bool SealingUploadBody::takeNext() {
    if (length_ == 0) {
        ended_ = true;
        if (progress_.markUploadDone)
            progress_.markUploadDone();
        return true;
    }
    if (pipeline_->pending.empty())
        schedule();
    QFuture<Sealed> next = pipeline_->pending.front();
    if (!next.isFinished()) {
        // Its readyRead follows, also when it finished just now.
        pipeline_->watcher.setFuture(next);
        return false;
    }
    pipeline_->pending.pop_front();
    Sealed sealed = next.result();
    out_ = std::move(sealed.bytes);
    outPos_ = 0;
    if (progress_.onPercent)
        for (int percent : std::as_const(sealed.percents))
            progress_.onPercent(percent);
    if (!sealed.failure.isEmpty()) {
        out_.clear();
        pipeline_->stopping = true;
        fail(sealed.failure);
        // True means that the state changed, not that bytes arrived; readData then sees the
        // failure and stops.
        return true;
    }
    if (sealed.last) {
        // The last block still lies unread in out_, so atEnd stays false until it is drained.
        ended_ = true;
        pipeline_->stopping = true;
        if (progress_.markUploadDone)
            progress_.markUploadDone();
        return true;
    }
    schedule();
    return true;
}

qint64 SealingUploadBody::readData(char* data, qint64 maxSize) {
    qint64 total = 0;
    while (total < maxSize) {
        if (outPos_ == out_.size()) {
            if (ended_ || failed() || !takeNext())
                break;
            // Checks again, since the block just taken may be empty or may have ended the body.
            continue;
        }
        const qint64 n = qMin(maxSize - total, qint64(out_.size()) - outPos_);
        std::memcpy(data + total, out_.constData() + outPos_, size_t(n));
        outPos_ += n;
        total += n;
    }
    // 0 means nothing is ready yet and readyRead will follow; -1 means the end or a failure. Bytes
    // already copied are returned first, and the next call gives -1.
    if (total == 0 && (ended_ || failed()))
        return -1;
    return total;
}

} // namespace vesk
