// Frames per second that the local chat service stores and relays to one subscriber, with the
// sender keeping a window of frames in flight as a busy client would. Goal: at least 20,000/s.
//     bench_devserver_relay [frames]
#include "bench_support.h"

#include <atomic>
#include <cstdio>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QUuid>

using namespace vesk;

// Starts the service, signs in two accounts that share one chat, and opens a node socket for each.
// The sending socket stays on the main thread, where each echoed frame makes room for the next;
// the receiving socket lives on a second thread and ends the main event loop once it has counted
// every frame. Wall time and the service's CPU time are taken around that loop, and the exit code
// is 0 only if all frames arrived at the budgeted rate.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int frames = argc > 1 ? atoi(argv[1]) : 200000;
    constexpr int window = 1000;

    testing::DevServerProcess server;
    if (!server.start()) {
        fprintf(stderr, "%s\n", qPrintable(server.errorString()));
        return 1;
    }
    const QString sender = server.signIn(QStringLiteral("sender@example.org"));
    const QString receiver = server.signIn(QStringLiteral("receiver@example.org"));
    const QJsonObject chat =
        QJsonDocument::fromJson(bench::apiGet(server, QStringLiteral("/qo/http/CreateChat?Token=") + sender))
            .object();
    const QString chatUuid = chat[QStringLiteral("ChatUUID")].toString();
    const QString userUuid = chat[QStringLiteral("UserUUID")].toString();
    bench::apiGet(
        server, QStringLiteral("/qo/http/JoinChat?Token=%1&ChatUUID=%2&UserToken=").arg(receiver, chatUuid));

    const auto device = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
    // The subscriber reads on a thread of its own, so that the sender does not wait on it.
    QThread readerThread;
    readerThread.start();
    std::atomic<int> received = 0;
    QWebSocket* in = nullptr;
    bool inOpen = false;
    QObject reader;
    reader.moveToThread(&readerThread);
    QEventLoop loop;
    // The socket is created on the reader thread because its events are delivered there. The call
    // blocks until the lambda returns, so in and inOpen are set before the main thread reads them;
    // the thread must already be running, or the wait would not end.
    QMetaObject::invokeMethod(
        &reader,
        [&] {
            in = new QWebSocket;
            inOpen = bench::openSocket(
                *in, server, QStringLiteral("/qo/node/ws?Token=%1&Device=%2").arg(receiver, device()));
            // With no context object the handler runs on the reader thread, hence the atomic
            // counter and the queued quit for a loop that belongs to the main thread.
            QObject::connect(in, &QWebSocket::textMessageReceived, [&](const QString&) {
                if (++received == frames)
                    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
            });
        },
        Qt::BlockingQueuedConnection);
    QWebSocket out;
    if (!inOpen || !bench::openSocket(
                       out, server, QStringLiteral("/qo/node/ws?Token=%1&Device=%2").arg(sender, device()))) {
        fprintf(stderr, "the node sockets did not open\n");
        return 1;
    }

    // A short sealed text message is about this long in hexadecimal.
    const QString payload = QString::fromLatin1(QByteArray(180, '\x5a').toHex());
    // Starts with the quote that closes the MessageUUID value. Only the UUID differs between
    // frames, so the rest is built once, outside the timed part.
    const QString suffix = QStringLiteral("\",\"ChatUUID\":\"%1\",\"UserUUID\":\"%2\",\"Payload\":\"%3\"}")
                               .arg(chatUuid, userUuid, payload);
    int sent = 0, echoed = 0;
    const auto sendMore = [&] {
        // The first call sends 1000 frames; after that each echo lets one more out, until all are
        // sent.
        while (sent < frames && sent - echoed < window) {
            const QString hex = QStringLiteral("%1").arg(sent, 12, 16, QLatin1Char('0'));
            // The 12 digits are split 4+3+3+2 over the UUID, so each counter value gives a
            // distinct one: 4660 is 000000001234 and becomes 01900000-0000-7000-8012-000000000034.
            const QString uuid = QStringLiteral("01900000-%1-7%2-8%3-%4")
                                     .arg(hex.left(4), hex.mid(4, 3), hex.mid(7, 3),
                                          QStringLiteral("0000000000%1").arg(hex.right(2)));
            out.sendTextMessage(QStringLiteral("{\"MessageUUID\":\"") + uuid + suffix);
            ++sent;
        }
    };
    QObject::connect(&out, &QWebSocket::textMessageReceived, [&](const QString& text) {
        if (text.contains(u"\"Error\"")) {
            fprintf(stderr, "refused: %s\n", qPrintable(text));
            // Ends the run early; fewer frames than asked for then normally make the exit code 1.
            loop.quit();
        }
        ++echoed;
        sendMore();
    });

    const double cpuBefore = bench::cpuSeconds(server.pid());
    QElapsedTimer clock;
    clock.start();
    sendMore();
    loop.exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const double cpu = bench::cpuSeconds(server.pid()) - cpuBefore;
    const int got = received;
    // The socket is deleted on the thread it lives on, and before quit, since a stopped event loop
    // would not run the call.
    QMetaObject::invokeMethod(
        &reader, [&] { delete in; }, Qt::BlockingQueuedConnection);
    readerThread.quit();
    readerThread.wait();
    printf("relay: %d of %d frames to one subscriber in %.2f s: %.0f frames/s (budget >= 20000/s: %s)\n", got,
           frames, seconds, got / seconds, got / seconds >= 20000 ? "met" : "NOT MET");
    printf("relay: service CPU %.2f s, %.1f us per frame (store, relay and echo)\n", cpu, cpu * 1e6 / got);
    return got == frames && got / seconds >= 20000 ? 0 : 1;
}
