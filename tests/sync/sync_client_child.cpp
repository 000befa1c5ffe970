// The client engine in a process of its own, for tests that kill it: opens vesk.db in a folder,
// connects to the service and stays live, writing "stored <MessageUUID>" for every message it
// stores from a frame. With "catch-up" it then pages older messages as the conversation does, until
// no gap marker remains, writes "caught-up" and exits.
//
//   sync_client_child <data folder> <client config> <token> <ChatUUID> live|catch-up
#include "core/app_config.h"
#include "engine/test_support.h"
#include "home/chat_list_model.h"
#include "messages/message_tables.h"
#include "messages/page_store.h"
#include "store/database.h"
#include "store/migrations.h"
#include "store/queries.h"
#include "sync/message_sync.h"

#include <QApplication>
#include <QDir>
#include <QTextStream>
#include <QWidget>

using namespace vesk;
using vesk::test::await;

namespace {

// Pages older messages of the chat until the service has none or no marker is left.
int catchUp(MessageSync& sync, const QString& chatUuid, QTextStream& out) {
    const QList<MessageRecord> shown = await(loadLocalPage(chatUuid));
    if (shown.isEmpty())
        return 0;
    QString oldest = shown.last().messageUuid;
    QStringList markers = await(loadGapMarkers(chatUuid));
    int pages = 0;
    while (!markers.isEmpty()) {
        if (++pages > 1000) {
            out << "paging does not end" << Qt::endl;
            return 3;
        }
        const OlderPage page = await(sync.fetchOlderPage(chatUuid, oldest, markers));
        if (page.rows.isEmpty()) {
            await(sync.dropGapMarkers(chatUuid, page.markers));
            markers.clear();
        } else {
            markers = page.markers;
        }
        for (const MessageRecord& row : page.rows)
            oldest = std::min(oldest, row.messageUuid);
    }
    out << "caught-up " << pages << Qt::endl;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6)
        return 2;
    QTextStream out(stdout);
    setAppConfig(AppConfig::fromFile(args[2]));
    std::shared_ptr<Database> db = await(Database::open(QDir(args[1]).filePath(QStringLiteral("vesk.db"))));
    await(ensureMigrationTable(*db));
    await(runMigrations(*db));
    setAppDatabase(db);

    QWidget window;
    ChatListModel chats;
    chats.assign(await(loadChatList()));
    MessageSync sync(chats);
    sync.setAccount(args[3], QStringLiteral("child-device"));
    sync.setReportContext(&window);
    sync.setReconnectDelay(std::chrono::milliseconds(200));
    QObject::connect(&sync, &MessagePipeline::received, &sync, [&](const MessageRecord& record) {
        out << "stored " << record.messageUuid << Qt::endl;
    });
    await(sync.connectNode(), 60000);
    while (sync.updating())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    out << "live" << Qt::endl;
    if (args[5] == u"live")
        return app.exec();
    const int result = catchUp(sync, args[4], out);
    sync.shutDown();
    await(db->close());
    return result;
}
