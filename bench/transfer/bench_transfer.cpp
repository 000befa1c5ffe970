// Sealed upload and download of a large file through the local chat service on loopback, beside
// the raw single-core AES-256-GCM rate of this machine measured in the same run.
//
//     bench_transfer [MiB]      (512 by default)
//
// Prints the throughput of each direction as a share of the raw cipher rate, and how far the
// resident memory of this process rose above its level before the transfer.
#include "devserver/devserver_process.h"
#include "engine/test_support.h"

#include "api/api_client.h"
#include "core/app_config.h"
#include "crypto/sealed_box.h"
#include "net/tls.h"
#include "transfer/sealed_transfer.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTemporaryDir>

using namespace vesk;

namespace {

// The read buffer of the sealed download, given to the unsealed one too.
constexpr qint64 kDownloadBuffer = 8 * kCipherBlockSize;

struct Memory {
    qint64 rssKiB = 0;
    qint64 peakKiB = 0;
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

// Sets the peak resident size back to the current one, so each phase shows its own peak.
void resetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// AES-256-GCM over 512 KiB blocks with a fresh nonce and a tag each, on this thread, for about a
// second: the cipher work of a sealed stream without key derivation or I/O.
double rawAesGcmMiBs() {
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
    while (clock.elapsed() < 1000) {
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
    return double(bytes) / 1048576.0 / seconds;
}

double sealBoxMiBs() {
    const QByteArray plain(kPlainBlockSize, 'p');
    QByteArray out(kCipherBlockSize, Qt::Uninitialized);
    const QString key = QStringLiteral("bench-key");
    const QString chat = QStringLiteral("00000000-0000-4000-8000-000000000001");
    const QString user = QStringLiteral("00000000-0000-4000-8000-000000000002");
    qint64 bytes = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1000) {
        sealBoxInto(key, chat, user, plain, out.data());
        bytes += plain.size();
    }
    return double(bytes) / 1048576.0 / (double(clock.nsecsElapsed()) / 1e9);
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

// The same HTTP client moving the file unsealed: the ceiling of the transport on this machine.
double plainUpload(const QString& source, const QString& chatUuid, const QString& token, QString* uuid) {
    QFile file(source);
    file.open(QIODevice::ReadOnly);
    QNetworkRequest request = serviceRequest(QUrl(QStringLiteral("https://%1/?ChatUUID=%2&Kind=file&Token=%3")
                                                      .arg(appConfig().uploadHost, chatUuid, token)));
    request.setHeader(QNetworkRequest::ContentLengthHeader, file.size());
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    QNetworkAccessManager network;
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QNetworkReply> reply(network.put(request, &file));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    *uuid = QString::fromUtf8(reply->readAll());
    return double(clock.nsecsElapsed()) / 1e9;
}

double plainDownload(const QString& chatUuid, const QString& uuid, const QString& token,
                     const QString& target) {
    QFile file(target);
    file.open(QIODevice::WriteOnly);
    QNetworkRequest request = serviceRequest(QUrl(
        QStringLiteral("https://%1/%2/file/%3?Token=%4").arg(appConfig().fileHost, chatUuid, uuid, token)));
    QNetworkAccessManager network;
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    reply->setReadBufferSize(kDownloadBuffer);
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, [&] { file.write(reply->readAll()); });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    file.write(reply->readAll());
    return double(clock.nsecsElapsed()) / 1e9;
}

void report(const char* what, qint64 bytes, double seconds, double raw, double plainSeconds,
            const Memory& before, const Memory& after) {
    const double rate = double(bytes) / 1048576.0 / seconds;
    const double plainRate = double(bytes) / 1048576.0 / plainSeconds;
    const double growthMiB = double(after.peakKiB - before.rssKiB) / 1024.0;
    std::printf(
        "%-9s %6.0f MiB/s  %5.1f %% of raw AES-GCM (goal >= 50 %%)  %6.2f s  peak memory growth %5.1f MiB "
        "(goal < 16 MiB);  unsealed through the same client %6.0f MiB/s\n",
        what, rate, 100.0 * rate / raw, seconds, growthMiB, plainRate);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 512;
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
        test::await(apiGet(QStringLiteral("CreateChat"), QueryItems{{QStringLiteral("Token"), token}}))
            .toStdString());
    const FileSealing sealing{QStringLiteral("bench-key"),
                              QString::fromStdString(created.at("ChatUUID").get<std::string>()),
                              QString::fromStdString(created.at("UserUUID").get<std::string>())};

    const double raw = rawAesGcmMiBs();
    const double sealing512 = sealBoxMiBs();
    std::printf("file %lld MiB over loopback TLS\n", static_cast<long long>(mib));
    std::printf("raw AES-256-GCM, one core: %8.0f MiB/s\n", raw);
    std::printf("sealBox on 512 KiB blocks: %8.0f MiB/s\n", sealing512);

    constexpr int kNoLimit = 3600 * 1000;
    resetPeak();
    const Memory beforeUpload = memoryNow();
    QElapsedTimer clock;
    clock.start();
    const QString uuid = test::await(uploadSealedFile(UploadSource::fromPath(source), QStringLiteral("file"),
                                                      sealing.chatUuid, token, sealing),
                                     kNoLimit);
    const double uploadSeconds = double(clock.nsecsElapsed()) / 1e9;
    const Memory afterUpload = memoryNow();

    resetPeak();
    const Memory before = memoryNow();
    clock.restart();
    test::await(downloadSealedFile(sealing.chatUuid, QStringLiteral("file"), uuid, token, sealing,
                                   DownloadDestination::file(dataDir, uuid)),
                kNoLimit);
    const double downloadSeconds = double(clock.nsecsElapsed()) / 1e9;
    const Memory afterDownload = memoryNow();
    const Memory beforeDownload = before;

    QString plainUuid;
    const double plainUp = plainUpload(source, sealing.chatUuid, token, &plainUuid);
    const double plainDown = plainDownload(sealing.chatUuid, plainUuid, token,
                                           QDir(work.path()).filePath(QStringLiteral("plain")));
    report("upload", size, uploadSeconds, raw, plainUp, beforeUpload, afterUpload);
    report("download", size, downloadSeconds, raw, plainDown, beforeDownload, afterDownload);

    if (!sameFiles(source, QDir(dataDir).filePath(uuid))) {
        std::fprintf(stderr, "the downloaded file differs from the source\n");
        return 1;
    }
    return 0;
}
