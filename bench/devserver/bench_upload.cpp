// Throughput of a large sealed upload and download through the local chat service, and how much
// the service's peak resident memory (VmHWM) grows meanwhile. Budget: growth under 32 MiB for 1 GiB.
// The body is the client's own sealed stream, made as it is sent.
//     bench_devserver_upload [MiB]
#include "bench_support.h"

#include "transfer/sealed_file_stream.h"

#include <cstdio>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>

using namespace vesk;

namespace {

// Produces `size` bytes of a repeated random block without holding them.
class Generator : public QIODevice {
public:
    explicit Generator(qint64 size) : size_(size), block_(1024 * 1024, Qt::Uninitialized) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block_.data()), block_.size() / 4);
        open(QIODevice::ReadOnly);
    }
    qint64 size() const override { return size_; }
    bool isSequential() const override { return false; }
    bool seek(qint64 position) override { return QIODevice::seek(position); }
    bool atEnd() const override { return pos() >= size_; }

protected:
    qint64 readData(char* data, qint64 max) override {
        const qint64 n = std::min({max, size_ - pos(), qint64(block_.size()) - pos() % block_.size()});
        memcpy(data, block_.constData() + pos() % block_.size(), size_t(n));
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 size_;
    QByteArray block_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 size = qint64(argc > 1 ? atoi(argv[1]) : 1024) * 1024 * 1024;

    testing::DevServerProcess server;
    if (!server.start()) {
        fprintf(stderr, "%s\n", qPrintable(server.errorString()));
        return 1;
    }
    const QString token = server.signIn(QStringLiteral("uploader@example.org"));
    const QJsonObject created =
        QJsonDocument::fromJson(bench::apiGet(server, QStringLiteral("/qo/http/CreateChat?Token=") + token))
            .object();
    const QString chat = created[QStringLiteral("ChatUUID")].toString();
    const QString user = created[QStringLiteral("UserUUID")].toString();

    QNetworkAccessManager network;
    const qint64 pid = server.pid();
    // The growth of the peak over the resident size at the start; where the peak cannot be reset,
    // over the earlier peak (a lower bound).
    bool exact = bench::resetPeak(pid);
    auto start = bench::residentKiB(pid);
    qint64 before = exact ? start.first : start.second;
    const qint64 residentBefore = start.first;

    // Upload, sealed and streamed as the client streams it.
    const qint64 sealedSize = uploadContentLength(size);
    QNetworkRequest put(QUrl(
        QStringLiteral("https://%1/?ChatUUID=%2&Kind=file&Token=%3").arg(server.uploadHost(), chat, token)));
    put.setSslConfiguration(server.sslConfiguration());
    put.setHeader(QNetworkRequest::ContentLengthHeader, sealedSize);
    put.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    SealingUploadBody body(std::make_unique<Generator>(size), size,
                           FileSealing{QStringLiteral("bench-key"), chat, user}, {});
    const double cpuBefore = bench::cpuSeconds(pid);
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QNetworkReply> upload(network.put(put, &body));
    QEventLoop loop;
    QObject::connect(upload.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const double upSeconds = double(clock.nsecsElapsed()) / 1e9;
    const double upCpu = bench::cpuSeconds(pid) - cpuBefore;
    const int status = upload->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString uuid = QString::fromUtf8(upload->readAll());
    if (status != 200) {
        fprintf(stderr, "upload failed: %d %s %s\n", status, qPrintable(uuid),
                qPrintable(upload->errorString()));
        return 1;
    }
    const double uploadGrowth = double(std::max<qint64>(0, bench::residentKiB(pid).second - before)) / 1024;
    exact = exact && bench::resetPeak(pid);
    start = bench::residentKiB(pid);
    before = exact ? start.first : start.second;

    // Download, read as it comes.
    QNetworkRequest get(
        QUrl(QStringLiteral("https://%1/%2/file/%3?Token=%4").arg(server.fileHost(), chat, uuid, token)));
    get.setSslConfiguration(server.sslConfiguration());
    clock.restart();
    std::unique_ptr<QNetworkReply> download(network.get(get));
    download->setReadBufferSize(1024 * 1024);
    qint64 received = 0;
    QObject::connect(download.get(), &QNetworkReply::readyRead,
                     [&] { received += download->readAll().size(); });
    QObject::connect(download.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    received += download->readAll().size();
    const double downSeconds = double(clock.nsecsElapsed()) / 1e9;
    const double downloadGrowth = double(std::max<qint64>(0, bench::residentKiB(pid).second - before)) / 1024;

    const double mib = double(sealedSize) / (1024 * 1024);
    const char* bound = exact ? "" : " (lower bound: the peak could not be reset)";
    // The client's side (Qt's streamed upload) is usually the slower one: the service's CPU share
    // tells how much of the time was its own.
    printf("upload: %.0f MiB sealed in %.2f s: %.0f MiB/s, service CPU %.2f s (%.0f %% of the time)\n", mib,
           upSeconds, mib / upSeconds, upCpu, 100 * upCpu / upSeconds);
    printf(
        "upload: service resident memory %.1f MiB before, peak growth %.1f MiB%s (budget < 32 MiB for 1 GiB: "
        "%s)\n",
        double(residentBefore) / 1024, uploadGrowth, bound, uploadGrowth < 32 ? "met" : "NOT MET");
    printf("download: %.0f MiB in %.2f s: %.0f MiB/s, service peak growth %.1f MiB%s (budget < 32 MiB for 1 "
           "GiB: "
           "%s)\n",
           double(received) / (1024 * 1024), downSeconds, double(received) / (1024 * 1024) / downSeconds,
           downloadGrowth, bound, downloadGrowth < 32 ? "met" : "NOT MET");
    return received == sealedSize && uploadGrowth < 32 && downloadGrowth < 32 ? 0 : 1;
}
