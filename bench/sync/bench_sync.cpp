// Message sync figures:
//  - frames handled (decoded, stored, acknowledged) per second by a connected client for a burst of
//    frames from the local chat service (goal: at least 5,000/s);
//  - storeLastPages of a newest-pages reply for many chats, into empty tables and again when every
//    message is stored already.
//     bench_sync [frames] [chats] [messages per chat]
#include "devserver/service_client.h"
#include "messages/message_fixtures.h"

#include "api/api_client.h"
#include "core/app_config.h"
#include "core/clock.h"
#include "core/uuid.h"
#include "home/chat_list_model.h"
#include "home/home_state.h"
#include "messages/page_store.h"
#include "store/queries.h"
#include "sync/message_sync.h"

#include <cstdio>
#include <QApplication>
#include <QElapsedTimer>

using namespace vesk;
using namespace vesk::test;

namespace {

// Creation times start 100,000 seconds before now and rise by one second per i. Every call makes a
// new message UUID, so no two records share one, which the row count at the end of burst() relies
// on.
MessageRecord textMessage(const QString& chatUuid, const QString& userUuid, int i) {
    MessageRecord record;
    record.messageUuid = newUuidV7();
    record.chatUuid = chatUuid;
    record.userUuid = userUuid;
    record.kind = QStringLiteral("text");
    record.text = QStringLiteral("message number %1 of the benchmark").arg(i);
    record.createdAt = nowSeconds() - 100000 + i;
    record.name = QStringLiteral("Sender");
    record.avatarUuid = QStringLiteral("avatar");
    return record;
}

// Blocks until the reply is in. A reply that isn't a JSON object gives an empty object, whose
// fields then read as empty strings.
QJsonObject verbObject(const QString& verb, QueryItems query) {
    return QJsonDocument::fromJson(await(apiGet(verb, std::move(query))).toUtf8()).object();
}

// Two accounts share one chat: the receiver creates it and runs the home screen's sync, while the
// sender joins and pushes ready-made frames through a socket of its own. Returns 0 only when the
// chat's table ends up with one row per frame.
int burst(int frames) {
    testing::DevServerProcess server;
    if (!server.start()) {
        fprintf(stderr, "%s\n", qPrintable(server.errorString()));
        return 1;
    }
    // Needs the running server's own configuration file, and has to precede the API calls below,
    // which are given no host.
    setAppConfig(AppConfig::fromFile(server.configPath()));
    TempStore store;
    const QString receiver = server.signIn(QStringLiteral("receiver@example.org"));
    const QString sender = server.signIn(QStringLiteral("sender@example.org"));
    const QJsonObject created =
        verbObject(QStringLiteral("CreateChat"), {{QStringLiteral("Token"), receiver}});
    // The chat and user ids come from the service, but the key stays the one newChat() made. The
    // frames below are built with that same key, so it must be the one stored here.
    NewChat chat = newChat(created[QStringLiteral("ChatUUID")].toString());
    chat.userUuid = created[QStringLiteral("UserUUID")].toString();
    await(insertNewChat(chat));
    const QJsonObject joined =
        verbObject(QStringLiteral("JoinChat"), {{QStringLiteral("Token"), sender},
                                                {QStringLiteral("ChatUUID"), chat.chatUuid},
                                                {QStringLiteral("UserToken"), QString()}});
    const QString senderUuid = joined[QStringLiteral("UserUUID")].toString();

    HomeState home;
    // The account and the chat list are in place before the connection is opened, so the sync
    // already knows the chat when frames arrive.
    home.setAccount(AccountRow{receiver, QStringLiteral("receiver@example.org"), newUuidV4()});
    home.chats()->assign(await(loadChatList()));
    await(home.sync()->connectNode());
    NodeLink* link = home.sync()->link();
    if (home.updating() || !link || !link->isConnected()) {
        fprintf(stderr, "the node socket did not connect\n");
        return 1;
    }

    // All frames are built ahead of the clock, so the cost of making them stays out of the rate.
    QStringList texts;
    texts.reserve(frames);
    for (int i = 0; i < frames; ++i)
        texts.append(await(buildMessageFrame(chat.key, textMessage(chat.chatUuid, senderUuid, i))));

    QElapsedTimer clock;
    int received = 0;
    int handled = 0;
    qint64 lastHandled = 0;
    // Timing runs from the first text frame to reach the receiver's socket until the pipeline has
    // reported as many messages as were sent. Connecting the sender is therefore not counted.
    QObject::connect(link->socket(), &QWebSocket::textMessageReceived, &home, [&] {
        if (received++ == 0)
            clock.start();
    });
    QObject::connect(home.sync(), &MessagePipeline::received, &home, [&] {
        if (++handled == frames)
            lastHandled = clock.nsecsElapsed();
    });

    testing::SocketClient out;
    if (!out.open(QUrl(QStringLiteral("wss://%1/qo/node/ws?Token=%2&Device=%3")
                           .arg(server.apiHost(), sender, newUuidV4())),
                  server.sslConfiguration())) {
        fprintf(stderr, "the sender's socket did not connect\n");
        return 1;
    }
    // Sent without waiting for any answer; the loop below runs the events that deliver and handle
    // them.
    for (const QString& text : texts)
        out.send(text);
    QElapsedTimer deadline;
    deadline.start();
    // Gives up after five minutes, so a lost frame ends in an error instead of an endless wait.
    while (handled < frames && deadline.elapsed() < 300000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (handled < frames) {
        fprintf(stderr, "only %d of %d frames were handled\n", handled, frames);
        return 1;
    }
    const qint64 stored =
        store.count(QStringLiteral("select count(*) from ") + messageTableName(chat.chatUuid));
    // With 10,000 frames and a last one at 1.6e9 ns this gives 1.6 s and 6,250 frames/s. The rate
    // is only printed; the exit status depends on the stored rows.
    const double seconds = double(lastHandled) / 1e9;
    printf("node frames: %d handled in %.3f s: %.0f frames/s (budget >= 5000/s: %s), %lld rows stored\n",
           frames, seconds, frames / seconds, frames / seconds >= 5000 ? "met" : "NOT MET", stored);
    return stored == frames ? 0 : 1;
}

// Inserts every chat before its messages are stored, and builds the whole reply in memory first.
// The defaults give 200 chats of 50, or 10,000 messages per round.
int lastPages(int chats, int perChat) {
    TempStore store;
    Json reply = Json::array();
    for (int c = 0; c < chats; ++c) {
        const NewChat chat = newChat();
        await(insertNewChat(chat));
        const QString member = newUuidV4();
        Json frames = Json::array();
        for (int i = 0; i < perChat; ++i)
            frames.push_back(frameJson(chat.key, textMessage(chat.chatUuid, member, i)));
        reply.push_back(lastPage(chat.chatUuid, frames));
    }
    const QString text = jsonText(reply);
    // Both rounds store the same text, so in the second every message UUID is already in its
    // table.
    for (const char* round : {"into empty tables", "all stored already"}) {
        QElapsedTimer clock;
        clock.start();
        await(storeLastPages(text), 600000);
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        printf("storeLastPages, %d chats of %d messages, %s: %.3f s (%.0f messages/s; no budget)\n", chats,
               perChat, round, seconds, chats * perChat / seconds);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int frames = argc > 1 ? atoi(argv[1]) : 10000;
    const int chats = argc > 2 ? atoi(argv[2]) : 200;
    const int perChat = argc > 3 ? atoi(argv[3]) : 50;
    // A failed burst ends the run with its status and skips the page figures. On success its
    // server and temporary store are gone by the time lastPages() creates its own store.
    if (const int failed = burst(frames))
        return failed;
    return lastPages(chats, perChat);
}
