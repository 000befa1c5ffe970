// Sealed upload and download of a large file through the local chat service on loopback.
//
//     bench_transfer [MiB] [rounds]      (512 MiB, 3 rounds by default)
//
// Each round moves the file up and down twice through the same client code: once sealed, once with
// the cipher switched off (the same body device, pipeline and framing, the blocks copied), in turns,
// so that load on the machine falls on both alike. Raw single-core AES-256-GCM is measured in the
// same rounds. Prints the best of the rounds beside the budgets: sealed at least half of raw
// AES-256-GCM, sealing costing under 10 % against the cipher switched off, and this process's peak
// resident memory growing by less than 16 MiB during a transfer of 512 MiB.
#include "devserver/devserver_process.h"

#include "api/api_client.h"
#include "core/app_config.h"
#include "transfer/sealed_transfer.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <optional>
#include <QCoreApplication>
#include <qcorotask.h>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <time.h>

using namespace vesk;

namespace {

constexpr double kMiB = 1048576.0;

struct Memory {
    qint64 rssKiB = 0;
    qint64 peakKiB = 0; // VmHWM
};

Memory memoryNow() {
    Memory memory;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                memory.rssKiB = line.mid(6).trimmed().split(' ').first().toLongLong();
            else if (line.startsWith("VmHWM:"))
                memory.peakKiB = line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    return memory;
}

// The peak resident size during one phase: VmHWM is set back to the current size first, so the
// phase's own peak shows. Where that is refused, only a peak above the earlier ones can show, and
// the growth is then a lower bound.
class PeakWatch {
public:
    PeakWatch() {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        reset_ = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
        clear.close();
        start_ = memoryNow();
    }
    // How far the peak rose above the resident size at the start, in MiB.
    double growthMiB() const {
        const Memory end = memoryNow();
        const qint64 base = reset_ ? start_.rssKiB : start_.peakKiB;
        return double(std::max<qint64>(0, end.peakKiB - base)) / 1024.0;
    }
    bool exact() const { return reset_; }

private:
    bool reset_ = false;
    Memory start_;
};

// CPU seconds this thread has used: what a transfer costs the UI thread, which load on the
// machine leaves alone.
double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// AES-256-GCM over 512 KiB blocks with a fresh nonce and a tag each, on this thread, for `ms`
// milliseconds: the cipher work of a sealed stream without key derivation or I/O.
double rawAesGcmMiBs(int ms) {
    QByteArray plain(kPlainBlockSize, 'p');
    QByteArray out(kPlainBlockSize + 16, Qt::Uninitialized);
    unsigned char key[32];
    unsigned char nonce[12];
    RAND_bytes(key, sizeof key);
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    qint64 bytes = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        RAND_bytes(nonce, sizeof nonce);
        int length = 0;
        EVP_EncryptInit_ex2(ctx, cipher, key, nonce, nullptr);
        EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &length,
                          reinterpret_cast<const unsigned char*>(plain.constData()), int(plain.size()));
        EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + length, &length);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + kPlainBlockSize);
        bytes += plain.size();
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    return double(bytes) / kMiB / seconds;
}

// Runs a task on an event loop that sleeps while nothing happens, as the application's does; a
// loop that polls would compete with the transfer for the UI thread.
template <typename T> T run(QCoro::Task<T> task) {
    QEventLoop loop;
    std::optional<T> value;
    std::exception_ptr failure;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            value.emplace(co_await std::move(task));
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    runner();
    if (!done)
        loop.exec();
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*value);
}

bool writeRandomFile(const QString& path, qint64 size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(kPlainBlockSize, Qt::Uninitialized);
    for (qint64 written = 0; written < size; written += block.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
        const qint64 n = qMin<qint64>(block.size(), size - written);
        if (file.write(block.constData(), n) != n)
            return false;
    }
    return true;
}

bool sameFiles(const QString& a, const QString& b) {
    QFile left(a), right(b);
    if (!left.open(QIODevice::ReadOnly) || !right.open(QIODevice::ReadOnly) || left.size() != right.size())
        return false;
    while (!left.atEnd())
        if (left.read(1 << 20) != right.read(1 << 20))
            return false;
    return true;
}

// One transfer.
struct Run {
    double mibs = 0;
    double growthMiB = 0;
    double uiCpuSeconds = 0;
};

// The best of the rounds and the largest memory growth seen.
struct Figures {
    double bestMiBs = 0;
    double worstGrowthMiB = 0;
    double leastUiCpu = 1e9;
    void add(const Run& run) {
        bestMiBs = std::max(bestMiBs, run.mibs);
        worstGrowthMiB = std::max(worstGrowthMiB, run.growthMiB);
        leastUiCpu = std::min(leastUiCpu, run.uiCpuSeconds);
    }
};

const char* verdict(bool met) {
    return met ? "met" : "NOT MET";
}

void report(const char* direction, const Figures& sealed, const Figures& unsealed, double raw, qint64 mib,
            bool exactPeak) {
    const double cost = 100.0 * (1.0 - sealed.bestMiBs / unsealed.bestMiBs);
    const double ofRaw = 100.0 * sealed.bestMiBs / raw;
    // The memory budget is for 512 MiB; a smaller file is held to the same bound.
    std::printf(
        "%-8s sealed %6.0f MiB/s, cipher off %6.0f MiB/s: sealing costs %5.1f %%   (budget < 10 %%: %s)\n",
        direction, sealed.bestMiBs, unsealed.bestMiBs, cost, verdict(cost < 10.0));
    std::printf("%-8s sealed %6.0f MiB/s = %5.1f %% of raw AES-256-GCM              (budget >= 50 %%: %s)\n",
                direction, sealed.bestMiBs, ofRaw, verdict(ofRaw >= 50.0));
    std::printf("%-8s UI thread CPU %5.2f s sealed, %5.2f s cipher off\n", direction, sealed.leastUiCpu,
                unsealed.leastUiCpu);
    std::printf("%-8s peak memory growth %5.1f MiB sealed, %5.1f MiB cipher off, %lld MiB file%s "
                "(budget < 16 MiB for 512 MiB: %s)\n",
                direction, sealed.worstGrowthMiB, unsealed.worstGrowthMiB, static_cast<long long>(mib),
                exactPeak ? "" : " (lower bound)", verdict(sealed.worstGrowthMiB < 16.0));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 512;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 3;
    const qint64 size = mib * 1048576;

    QTemporaryDir work;
    const QString source = QDir(work.path()).filePath(QStringLiteral("source"));
    const QString dataDir = QDir(work.path()).filePath(QStringLiteral("data"));
    QDir().mkpath(dataDir);
    if (!writeRandomFile(source, size)) {
        std::fprintf(stderr, "cannot write the %lld MiB source file\n", static_cast<long long>(mib));
        return 1;
    }

    testing::DevServerProcess server;
    if (!server.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.errorString()));
        return 1;
    }
    setAppConfig(AppConfig::fromFile(server.configPath()));
    const QString token = server.signIn(QStringLiteral("bench@example.org"));
    const auto created = nlohmann::json::parse(
        run(apiGet(QStringLiteral("CreateChat"), QueryItems{{QStringLiteral("Token"), token}}))
            .toStdString());
    const FileSealing sealed{QStringLiteral("bench-key"),
                             QString::fromStdString(created.at("ChatUUID").get<std::string>()),
                             QString::fromStdString(created.at("UserUUID").get<std::string>())};
    FileSealing unsealed = sealed;
    unsealed.cipher = BlockCipher::CopyForMeasurement;

    bool exactPeak = true;
    QString sealedUuid;
    const auto measure = [&](auto transfer) {
        PeakWatch peak;
        exactPeak = exactPeak && peak.exact();
        const double cpu = threadCpuSeconds();
        QElapsedTimer clock;
        clock.start();
        transfer();
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        return Run{double(size) / kMiB / seconds, peak.growthMiB(), threadCpuSeconds() - cpu};
    };
    const auto upload = [&](const FileSealing& sealing, QString* uuid) {
        return measure([&] {
            *uuid = run(uploadSealedFile(UploadSource::fromPath(source), QStringLiteral("file"),
                                         sealing.chatUuid, token, sealing));
        });
    };
    // Both download the sealed file; with the cipher off its boxes are copied, not opened.
    const auto download = [&](const FileSealing& sealing, const QString& name) {
        return measure([&] {
            run(downloadSealedFile(sealing.chatUuid, QStringLiteral("file"), sealedUuid, token, sealing,
                                   DownloadDestination::file(dataDir, name), {}, size));
        });
    };

    std::printf("file %lld MiB over loopback TLS, %d rounds in turns, best of each\n",
                static_cast<long long>(mib), rounds);
    double raw = 0;
    Figures up, upOff, down, downOff;
    try {
        for (int round = 1; round <= rounds; ++round) {
            const double rawNow = rawAesGcmMiBs(300);
            raw = std::max(raw, rawNow);
            double rates[4] = {};
            QString ignored;
            // The order within a round alternates too, so neither always runs first.
            const bool sealedFirst = round % 2 == 1;
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn == 0) == sealedFirst) {
                    const Run one = upload(sealed, &sealedUuid);
                    up.add(one);
                    rates[0] = one.mibs;
                } else {
                    const Run one = upload(unsealed, &ignored);
                    upOff.add(one);
                    rates[1] = one.mibs;
                }
            }
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn == 0) == sealedFirst) {
                    const Run one = download(sealed, QStringLiteral("sealed"));
                    down.add(one);
                    rates[2] = one.mibs;
                } else {
                    const Run one = download(unsealed, QStringLiteral("copied"));
                    downOff.add(one);
                    rates[3] = one.mibs;
                }
            }
            std::printf("  round %d: upload %4.0f, cipher off %4.0f; download %4.0f, cipher off %4.0f; "
                        "raw AES-256-GCM %4.0f MiB/s\n",
                        round, rates[0], rates[1], rates[2], rates[3], rawNow);
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "transfer failed: %s\n", failure.what());
        return 1;
    }

    std::printf("raw AES-256-GCM, one core: %.0f MiB/s\n", raw);
    report("upload", up, upOff, raw, mib, exactPeak);
    report("download", down, downOff, raw, mib, exactPeak);

    if (!sameFiles(source, QDir(dataDir).filePath(QStringLiteral("sealed")))) {
        std::fprintf(stderr, "the downloaded file differs from the source\n");
        return 1;
    }
    return 0;
}
