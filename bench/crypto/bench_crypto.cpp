// Sealing throughput against raw AES-256-GCM in the same run, and decoding of text frames through a
// real database. Prints each figure beside its budget: sealBox and openBox on 512 KiB blocks at
// least 90 % of raw AES-256-GCM, and at least 5,000 incoming frames a second.
#include "codec/message_codec.h"
#include "crypto/sealed_box.h"
#include "store/database.h"
#include "store/migrations.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <QCoreApplication>
#include <qcorotask.h>
#include <QTemporaryDir>
#include <QTimer>

using namespace vesk;
using Clock = std::chrono::steady_clock;

namespace {

const QString kKey = QStringLiteral("Wm9vZ2xlIGlzIG5vdCBhIGtleQ");
const QString kChat = QStringLiteral("0190f3a2-7c1d-7e4b-9a55-3c2b1d0e9f81");
const QString kUser = QStringLiteral("5b6e2f10-93ad-4c7e-8b21-0f4d6a9c3e72");

// Raw AES-256-GCM as a caller with one fixed key would run it: the key schedule once, a new IV per
// block. The most favourable baseline for the comparison.
class RawGcm {
public:
    RawGcm() : ctx_(EVP_CIPHER_CTX_new()), cipher_(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr)) {
        unsigned char key[32];
        RAND_bytes(key, sizeof key);
        EVP_EncryptInit_ex2(ctx_, cipher_, key, nullptr, nullptr);
        EVP_DecryptInit_ex2(decrypt_ = EVP_CIPHER_CTX_new(), cipher_, key, nullptr, nullptr);
    }
    ~RawGcm() {
        EVP_CIPHER_CTX_free(ctx_);
        EVP_CIPHER_CTX_free(decrypt_);
        EVP_CIPHER_free(cipher_);
    }
    void seal(const QByteArray& plain, char* out) {
        auto* iv = reinterpret_cast<unsigned char*>(out);
        RAND_bytes(iv, 12);
        int length = 0;
        EVP_EncryptInit_ex2(ctx_, nullptr, nullptr, iv, nullptr);
        EVP_EncryptUpdate(ctx_, reinterpret_cast<unsigned char*>(out + 12), &length,
                          reinterpret_cast<const unsigned char*>(plain.constData()), int(plain.size()));
        EVP_EncryptFinal_ex(ctx_, reinterpret_cast<unsigned char*>(out + 12 + plain.size()), &length);
        EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, 16, out + 12 + plain.size());
    }
    bool open(const QByteArray& box, char* out) {
        const int length = int(box.size() - 28);
        int written = 0;
        EVP_DecryptInit_ex2(decrypt_, nullptr, nullptr,
                            reinterpret_cast<const unsigned char*>(box.constData()), nullptr);
        EVP_DecryptUpdate(decrypt_, reinterpret_cast<unsigned char*>(out), &written,
                          reinterpret_cast<const unsigned char*>(box.constData() + 12), length);
        EVP_CIPHER_CTX_ctrl(decrypt_, EVP_CTRL_AEAD_SET_TAG, 16,
                            const_cast<char*>(box.constData() + 12 + length));
        return EVP_DecryptFinal_ex(decrypt_, reinterpret_cast<unsigned char*>(out + length), &written) == 1;
    }

private:
    EVP_CIPHER_CTX* ctx_;
    EVP_CIPHER_CTX* decrypt_ = nullptr;
    EVP_CIPHER* cipher_;
};

double ratePerSecond(const std::function<void()>& operation, double seconds) {
    long count = 0;
    const auto start = Clock::now();
    std::chrono::duration<double> elapsed{};
    do {
        for (int i = 0; i < 8; ++i)
            operation();
        count += 8;
        elapsed = Clock::now() - start;
    } while (elapsed.count() < seconds);
    return double(count) / elapsed.count();
}

// Operations per second of both, each the best of short rounds taken in turns, so that other load
// on the machine falls on both alike.
std::pair<double, double> bestRates(const std::function<void()>& raw,
                                    const std::function<void()>& candidate) {
    double bestRaw = 0;
    double bestCandidate = 0;
    for (int round = 0; round < 30; ++round) {
        bestRaw = std::max(bestRaw, ratePerSecond(raw, 0.02));
        bestCandidate = std::max(bestCandidate, ratePerSecond(candidate, 0.02));
    }
    return {bestRaw, bestCandidate};
}

const char* verdict(bool met) {
    return met ? "met" : "NOT MET";
}

// budgetPercent 0: no budget for this size, the figures are for comparison.
void benchSealing(qsizetype size, double budgetPercent) {
    RawGcm raw;
    QByteArray plain(size, Qt::Uninitialized);
    RAND_bytes(reinterpret_cast<unsigned char*>(plain.data()), int(size));
    QByteArray rawBox(size + kSealedBoxOverhead, Qt::Uninitialized);
    raw.seal(plain, rawBox.data());
    const QByteArray box = sealBox(kKey, kChat, kUser, plain);
    QByteArray out(size + kSealedBoxOverhead, Qt::Uninitialized);

    const auto rawSeal = [&] { raw.seal(plain, out.data()); };
    const auto rawOpen = [&] {
        if (!raw.open(rawBox, out.data()))
            std::abort();
    };
    struct Row {
        const char* name;
        std::function<void()> baseline;
        std::function<void()> operation;
    };
    const Row rows[] = {
        {"sealBox", rawSeal, [&] { sealBox(kKey, kChat, kUser, plain); }},
        {"sealBoxInto", rawSeal, [&] { sealBoxInto(kKey, kChat, kUser, plain, out.data()); }},
        {"openBox", rawOpen, [&] { openBox(kKey, kChat, kUser, box); }},
        {"openBoxInto", rawOpen, [&] { openBoxInto(kKey, kChat, kUser, box, out.data()); }},
    };
    const double megabytes = double(size) / 1e6;
    if (budgetPercent > 0)
        std::printf("%lld-byte blocks           MB/s   raw AES-256-GCM MB/s   ratio   budget\n",
                    static_cast<long long>(size));
    else
        std::printf(
            "%lld-byte blocks           MB/s   raw AES-256-GCM MB/s   ratio   (no budget: each box pays "
            "its key derivation)\n",
            static_cast<long long>(size));
    for (const Row& row : rows) {
        const auto [rawRate, rate] = bestRates(row.baseline, row.operation);
        const double ratio = 100.0 * rate / rawRate;
        std::printf("  %-12s %14.1f %22.1f %6.1f %%", row.name, rate * megabytes, rawRate * megabytes, ratio);
        if (budgetPercent > 0)
            std::printf("   >= %.0f %%: %s", budgetPercent, verdict(ratio >= budgetPercent));
        std::printf("\n");
    }
}

// Answers the Key lookup at once: what decoding costs without the database's round trip.
class KeyInMemory : public SqlExecutor {
public:
    QCoro::Task<SqlRows> query(QString, QVariantList) override {
        SqlRow row;
        row.insert(QStringLiteral("Key"), kKey);
        co_return SqlRows{row};
    }
    QCoro::Task<qint64> execute(QString, QVariantList) override { co_return 0; }
};

QCoro::Task<void> benchDecoding() {
    QTemporaryDir dir;
    const std::shared_ptr<Database> db = co_await Database::open(dir.filePath(QStringLiteral("vesk.db")));
    co_await ensureMigrationTable(*db);
    co_await runMigrations(*db);
    co_await db->execute(
        QStringLiteral("insert into Chat(ChatUUID, UserUUID, Key, ChatName, ChatAvatarUUID, Name, "
                       "AvatarUUID, UpdatedAt) values(?, ?, ?, 'Bench', '', 'Me', '', 0)"),
        sqlArgs(kChat, QStringLiteral("6c7f3021-a4be-4d8f-9c32-1a5e7bad4f83"), kKey));

    constexpr int kFrames = 20000;
    std::vector<nlohmann::ordered_json> frames;
    frames.reserve(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        MessageRecord record;
        record.messageUuid = QStringLiteral("0190f3a3-0000-7000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        record.chatUuid = kChat;
        record.userUuid = kUser;
        record.kind = QStringLiteral("text");
        record.text =
            QStringLiteral("A message of ordinary length, number %1, with a little more text.").arg(i);
        record.createdAt = 1718000000 + i;
        record.name = QStringLiteral("Ann");
        record.avatarUuid = QStringLiteral("0190f3a3-0000-7000-8000-0000000000aa");
        frames.push_back(
            nlohmann::ordered_json::parse((co_await buildMessageFrame(kKey, record)).toStdString()));
    }

    // One after another, each waiting for its Key lookup.
    auto start = Clock::now();
    int decoded = 0;
    for (const auto& frame : frames)
        decoded += (co_await decodeMessage(frame, db.get())) ? 1 : 0;
    std::chrono::duration<double> elapsed = Clock::now() - start;
    // The budget is for frames decoded, stored and acknowledged (bench_sync measures all of it);
    // decoding alone must reach it with room to spare.
    double rate = kFrames / elapsed.count();
    std::printf(
        "decodeMessage, text frames one at a time: %.0f frames/s (%d decoded)   budget >= 5000/s: %s\n", rate,
        decoded, verdict(rate >= 5000));

    // All at once, as the node socket handles each frame in a task of its own.
    start = Clock::now();
    std::vector<QCoro::Task<std::optional<MessageRecord>>> tasks;
    tasks.reserve(kFrames);
    for (const auto& frame : frames)
        tasks.push_back(decodeMessage(frame, db.get()));
    decoded = 0;
    for (auto& task : tasks)
        decoded += (co_await task) ? 1 : 0;
    elapsed = Clock::now() - start;
    rate = kFrames / elapsed.count();
    std::printf(
        "decodeMessage, text frames all at once:   %.0f frames/s (%d decoded)   budget >= 5000/s: %s\n", rate,
        decoded, verdict(rate >= 5000));

    KeyInMemory memory;
    start = Clock::now();
    for (const auto& frame : frames)
        co_await decodeMessage(frame, &memory);
    elapsed = Clock::now() - start;
    std::printf("decodeMessage, Key lookup answered in memory: %.0f frames/s (no budget: the decoding's own "
                "cost)\n",
                kFrames / elapsed.count());
    co_await db->close();
}

// A free function, not a coroutine lambda: the timer drops its functor after the first suspension.
QCoro::Task<void> decodeThenQuit(QCoreApplication* app) {
    co_await benchDecoding();
    app->quit();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchSealing(524288, 90);
    benchSealing(200, 0);
    QTimer::singleShot(0, [&app] { decodeThenQuit(&app); });
    return app.exec();
}
