// The per-chat message tables and gap markers on a real database in a temporary folder.
#include "message_fixtures.h"

#include "core/clock.h"
#include "core/failure.h"
#include "messages/message_tables.h"
#include "messages/page_store.h"
#include "store/queries.h"

#include <QTest>

using namespace vesk;
using namespace vesk::test;

namespace {

// The base, in Unix seconds, for the CreatedAt values in these tests. The data tables hold only
// offsets from it, so an expected UpdatedAt of 10 means 1'700'000'010. It lies in the past, which
// lets a test tell a message's own time from the time of receipt.
constexpr qint64 kT = 1'700'000'000;
// In the gap table: the chat's UpdatedAt is expected to stay as it was.
constexpr int kUnchanged = 9999;

// count() returns the first column of the first row, so it serves here to read a single value. A
// result of -1 means that the chat has no row.
qint64 updatedAt(TempStore& store, const QString& chatUuid) {
    return store.count(QStringLiteral("select UpdatedAt from Chat where ChatUUID=?"), sqlArgs(chatUuid));
}

// Writes the column directly, so that a test can start below the times of its messages and then
// see whether a store raises it.
void setUpdatedAt(TempStore& store, const QString& chatUuid, qint64 updatedAt) {
    await(store.db().execute(QStringLiteral("update Chat set UpdatedAt=? where ChatUUID=?"),
                             sqlArgs(updatedAt, chatUuid)));
}

// SQL cannot bind a table name as a parameter, so the name from messageTableName is joined into
// the statement.
qint64 rowCount(TempStore& store, const QString& chatUuid) {
    return store.count(QStringLiteral("select count(*) from ") + messageTableName(chatUuid));
}

// Takes no store, as loadGapMarkers is given only the chat. It relies on the appDatabase that the
// TempStore constructor sets, so a TempStore must exist first. The tests compare the list in
// order, newest marker first.
QStringList markersOf(const QString& chatUuid) {
    return await(loadGapMarkers(chatUuid));
}

// Returns Other when run throws nothing, so a comparison with Validation also fails for an
// operation that wrongly succeeds. An exception that is not a Failure passes through to the
// caller.
FailureKind failureKindOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const Failure& failure) {
        return failure.kind();
    }
    return FailureKind::Other;
}

// A delete action is an ordinary text message whose text is "DELETE:" and the target's
// MessageUUID. It therefore has its own order and CreatedAt, and takes up a row of its own once
// stored.
MessageRecord deleteAction(const QString& chatUuid, const QString& sender, quint64 order, qint64 createdAt,
                           const MessageRecord& target) {
    return textRecord(chatUuid, sender, order, createdAt, QStringLiteral("DELETE:") + target.messageUuid);
}

// The server's bot action that deletes target, as a frame.
Json botDeleteFrame(const QString& chatUuid, quint64 order, const MessageRecord& target) {
    // Unlike the frames from frameJson, the payload is plain JSON after "ACTION:" and the frame is
    // built without the chat's key. It also carries no creation time, which is why the tests
    // expect the time of receipt for it.
    const Json action = Json::object({{"Action", "DELETE"},
                                      {"MessageUUID", target.messageUuid.toStdString()},
                                      {"AvatarUUID", "bot-avatar"}});
    return Json::object({{"MessageUUID", orderedUuid(order).toStdString()},
                         {"ChatUUID", chatUuid.toStdString()},
                         {"UserUUID", randomUuid().toStdString()},
                         {"Payload", "ACTION:" + action.dump()}});
}

// A text message whose MessageUUID is a version 7 one of the far future: it sorts above every real one.
MessageRecord farFutureText(const QString& chatUuid, const QString& sender, int n, qint64 createdAt) {
    // The order 0 is a placeholder, as the next line replaces the MessageUUID. Equal n would give
    // equal identifiers, so callers keep their ranges apart: n = 600 ends in 000000000600.
    MessageRecord record = textRecord(chatUuid, sender, 0, createdAt);
    record.messageUuid = QStringLiteral("ffffffff-ffff-7fff-bfff-%1").arg(n, 12, 10, QLatin1Char('0'));
    return record;
}

// Reads through loadLocalPage, so the texts come newest first by MessageUUID and stop at one page.
// A record without text shows up as an empty string, which keeps the number of rows visible.
QStringList storedTexts(const QString& chatUuid) {
    QStringList texts;
    for (const MessageRecord& record : await(loadLocalPage(chatUuid)))
        texts.append(record.text.value_or(QString()));
    return texts;
}

// Does not check that the message is stored, so a marker may also name a message that the table
// lacks.
void addMarker(TempStore& store, const QString& chatUuid, const QString& messageUuid) {
    await(store.db().execute(QStringLiteral("insert into Discontinue(ChatUUID,MessageUUID) values(?,?)"),
                             sqlArgs(chatUuid, messageUuid)));
}

} // namespace

// Every test slot, and every data row of one, builds its own TempStore, so no rows or markers
// carry over. The store has to come before the first call on the message tables, since those calls
// are not handed a database.
class TestMessageTables : public QObject {
    Q_OBJECT
private slots:
    // The rows pin down two marker rules. The newest stored message is marked if the page lacks
    // it. The reference is the newest stored message more than 180 seconds older than that one,
    // and it is marked if the page lacks it too. UpdatedAt follows the newest newly stored
    // message, but only upwards.
    void newestPageGapMarkers_data() {
        QTest::addColumn<QList<int>>("stored");       // CreatedAt of stored messages, as seconds after T
        QTest::addColumn<QList<int>>("storedFuture"); // the same of stored far-future messages
        // "s<i>": stored message i; "f<i>": stored far-future message i; "n<s>": new, at T + s;
        // "x<s>": new far-future message at T + s
        QTest::addColumn<QStringList>("page");
        QTest::addColumn<int>("existingMarker");          // stored message with a marker already, or -1
        QTest::addColumn<QStringList>("expectedMarkers"); // page items, newest first
        QTest::addColumn<int>("expectedUpdatedAt");       // seconds after T, or kUnchanged

        // The newest of these is s2 at T, so the reference must be older than T-180. That rules
        // out s1 at T-100 and leaves s0 at T-200.
        const QList<int> three{-200, -100, 0};
        const QList<int> none;
        QTest::newRow("page reaches the reference")
            << three << none << QStringList{"s0", "s1", "s2", "n10"} << -1 << QStringList() << 10;
        // The page holds s2, so the newest stored message needs no marker. It lacks s0, so
        // messages between s0 and s1 could be missing and s0 is marked.
        QTest::newRow("page stops short of the reference")
            << three << none << QStringList{"s1", "s2", "n10", "n20"} << -1 << QStringList{"s0"} << 20;
        // A page that does not reach the newest stored message marks that message as well.
        QTest::newRow("marker already there")
            << three << none << QStringList{"n10"} << 0 << QStringList{"s2", "s0"} << 10;
        // With nothing stored there is neither a newest message nor a reference, so no hole can be
        // told and no marker is set.
        QTest::newRow("empty table") << none << none << QStringList{"n0", "n10"} << -1 << QStringList() << 10;
        // Both messages lie within 180 seconds, so there is no reference. Only the newest, s1, has
        // to be in the page.
        QTest::newRow("a burst younger than the window, page reaches it")
            << QList<int>{-100, 0} << none << QStringList{"s1", "n10"} << -1 << QStringList() << 10;
        QTest::newRow("a burst younger than the window, page short of it")
            << QList<int>{-100, 0} << none << QStringList{"n10", "n20"} << -1 << QStringList{"s1"} << 20;
        // s0 is exactly 180 seconds older than s1. The comparison is strict, so it does not count
        // as a reference and its absence from the page leaves no marker.
        QTest::newRow("exactly the window is not older")
            << QList<int>{-180, 0} << none << QStringList{"s1", "n5"} << -1 << QStringList() << 5;
        // At 181 seconds s0 becomes the reference, and as the page lacks it, it is marked.
        QTest::newRow("one second past the window")
            << QList<int>{-181, 0} << none << QStringList{"s1", "n5"} << -1 << QStringList{"s0"} << 5;
        // No message in the page is new, so UpdatedAt has no reason to move even though the page
        // was processed.
        QTest::newRow("all stored changes nothing")
            << three << none << QStringList{"s0", "s1", "s2"} << -1 << QStringList() << kUnchanged;
        // This row and the next hold the same messages in opposite order. Taking the first or the
        // last frame of the page as the newest would fail one of them.
        QTest::newRow("newest first: the newest new message sets UpdatedAt")
            << three << none << QStringList{"n30", "n20", "s2"} << -1 << QStringList{"s0"} << 30;
        QTest::newRow("oldest first: the same")
            << three << none << QStringList{"s2", "n20", "n30"} << -1 << QStringList{"s0"} << 30;
        // The new message has the higher MessageUUID, from order 1950 against 1002 for s2, but its
        // CreatedAt is 50 seconds earlier. UpdatedAt goes by time and must not step back.
        QTest::newRow("a new message older than the newest stored leaves UpdatedAt")
            << three << none << QStringList{"s2", "n-50"} << -1 << QStringList{"s0"} << kUnchanged;
        // Far-future MessageUUIDs are stored but are never the newest message or the reference.
        QTest::newRow("a page of far-future messages hides no hole")
            << three << QList<int>{1000, 1000} << QStringList{"f1", "f0"} << -1 << QStringList{"s2", "s0"}
            << kUnchanged;
        // The message is new and its CreatedAt is 500 seconds after T, yet its MessageUUID keeps
        // it from counting as the newest. It still adds a row.
        QTest::newRow("a far-future message does not set UpdatedAt")
            << three << none << QStringList{"x500", "s2"} << -1 << QStringList{"s0"} << kUnchanged;
    }

    void newestPageGapMarkers() {
        QFETCH(QList<int>, stored);
        QFETCH(QList<int>, storedFuture);
        QFETCH(QStringList, page);
        QFETCH(int, existingMarker);
        QFETCH(QStringList, expectedMarkers);
        QFETCH(int, expectedUpdatedAt);

        TempStore store;
        const NewChat chat = newChat();
        await(insertNewChat(chat));
        // Far below all the times in the table, so that a message that ought to raise UpdatedAt
        // can do so.
        setUpdatedAt(store, chat.chatUuid, kT - 10000);
        const QString sender = randomUuid();
        QList<MessageRecord> storedRecords;
        for (int i = 0; i < stored.size(); ++i) {
            // Stored messages take orders from 1000 and new ones are built around 2000, so every
            // new "n" message sorts above the stored ones, even "n-50" with order 1950.
            storedRecords.append(textRecord(chat.chatUuid, sender, 1000 + i, kT + stored[i]));
            QVERIFY(await(storeMessage(storedRecords.last())));
        }
        QList<MessageRecord> futureRecords;
        for (int i = 0; i < storedFuture.size(); ++i) {
            futureRecords.append(farFutureText(chat.chatUuid, sender, i, kT + storedFuture[i]));
            QVERIFY(await(storeMessage(futureRecords.last())));
        }
        if (existingMarker >= 0)
            addMarker(store, chat.chatUuid, storedRecords[existingMarker].messageUuid);
        // Read after the setup has stored its messages, as those stores move UpdatedAt themselves.
        // What kUnchanged checks is the effect of the page alone.
        const qint64 before = updatedAt(store, chat.chatUuid);

        Json frames = Json::array();
        int fresh = 0;
        QHash<QString, QString> uuidOf;
        for (const QString& item : page) {
            // The number after the letter is an index for "s" and "f" but an offset in seconds for
            // "n" and "x", and it may be negative: "n-50" gives -50. New far-future messages add
            // 100 to it for their identifier, so that x500 cannot clash with the stored ones
            // numbered from 0.
            const int value = item.mid(1).toInt();
            MessageRecord record;
            if (item.startsWith(u's'))
                record = storedRecords[value];
            else if (item.startsWith(u'f'))
                record = futureRecords[value];
            else if (item.startsWith(u'x'))
                record = farFutureText(chat.chatUuid, sender, 100 + value, kT + value);
            else
                record = textRecord(chat.chatUuid, sender, 2000 + value, kT + value);
            // Only "n" and "x" items are missing from the table beforehand, so only they should
            // add a row. The others are duplicates.
            fresh += item.startsWith(u'n') || item.startsWith(u'x') ? 1 : 0;
            uuidOf.insert(item, record.messageUuid);
            frames.push_back(frameJson(chat.key, record));
        }
        // A marked message is often one that the page lacks, such as s0, so the stored messages
        // are entered here whether or not the page named them.
        for (int i = 0; i < storedRecords.size(); ++i)
            uuidOf.insert(QStringLiteral("s%1").arg(i), storedRecords[i].messageUuid);
        Json reply = Json::array({lastPage(chat.chatUuid, frames)});
        await(storeLastPages(jsonText(reply)));

        QStringList expected;
        for (const QString& item : expectedMarkers)
            expected.append(uuidOf.value(item));
        // The comparison covers order and duplicates: in "marker already there" the marker on s0
        // must appear once, after the new one on s2.
        QCOMPARE(markersOf(chat.chatUuid), expected);
        QCOMPARE(rowCount(store, chat.chatUuid), qint64(stored.size() + storedFuture.size() + fresh));
        QCOMPARE(updatedAt(store, chat.chatUuid),
                 expectedUpdatedAt == kUnchanged ? before : kT + expectedUpdatedAt);
    }

    // The server holds 200 messages sent within seconds; this device stored the oldest 30 live,
    // then missed the rest but for the newest page. Paging as the conversation does fills the hole.
    void olderPagesFillTheHoleBelowTheNewestPage() {
        // Ten messages share each second, so all 200 lie within 20 seconds. No stored message is
        // then old enough to be a reference, and the hole can be found only through the marker on
        // the newest stored message.
        TempStore store;
        const NewChat chat = newChat();
        await(insertNewChat(chat));
        const QString sender = randomUuid();
        QList<MessageRecord> server;
        for (int i = 0; i < 200; ++i)
            server.append(textRecord(chat.chatUuid, sender, 100 + i, kT + i / 10));
        // Plays the server: up to 50 frames, newest first, with a MessageUUID strictly below
        // start. Because start itself is left out, each page continues where the last one ended.
        const auto pageBelow = [&](const QString& start) {
            Json frames = Json::array();
            for (int i = int(server.size()) - 1; i >= 0 && frames.size() < 50; --i)
                if (server[i].messageUuid < start)
                    frames.push_back(frameJson(chat.key, server[i]));
            return jsonText(frames);
        };
        for (int i = 0; i < 30; ++i)
            QVERIFY(await(storeMessage(server[i])));
        Json newest = Json::array();
        for (int i = 199; i >= 150; --i)
            newest.push_back(frameJson(chat.key, server[i]));
        // The newest page holds messages 150 to 199 and the device has 0 to 29, so 30 to 149 are
        // missing and the marker goes on 29, just below the hole.
        await(storeLastPages(jsonText(Json::array({lastPage(chat.chatUuid, newest)}))));
        QCOMPARE(markersOf(chat.chatUuid), QStringList{server[29].messageUuid});

        // The local page spans the hole: 50 new rows and the 30 old ones fit into its 100, so the
        // oldest row shown is message 0.
        QString oldestShown = await(loadLocalPage(chat.chatUuid)).last().messageUuid;
        QStringList markers = markersOf(chat.chatUuid);
        int pages = 0;
        // The limit of 20 ends the loop if a marker is never cleared; the check after the loop
        // then fails instead of the test hanging. The counter rises only while markers remain, so
        // it equals the number of pages asked for.
        while (!markers.isEmpty() && pages++ < 20) {
            // The markers are needed as well as oldestShown. A page below message 0 would be
            // empty, and the hole above it would stay unfilled.
            const QString start = await(olderPageStart(chat.chatUuid, oldestShown, markers));
            const QList<MessageRecord> rows =
                await(storePrevPage(chat.chatUuid, pageBelow(start), markers, start));
            // An empty page means that the server has nothing below start. No later page could
            // clear the markers, so they are dropped from both the table and the local list.
            if (rows.isEmpty()) {
                await(deleteGapMarkers(chat.chatUuid, markers));
                markers.clear();
            }
            // Takes the minimum instead of the last row, so the result does not depend on the
            // order of the page. The identifiers have a fixed width and thus sort correctly as
            // text.
            for (const MessageRecord& row : rows)
                oldestShown = std::min(oldestShown, row.messageUuid);
            // storePrevPage changes the caller's list as well as the table, and the two must agree
            // after each page.
            QCOMPARE(markersOf(chat.chatUuid), markers);
        }
        QVERIFY(markers.isEmpty());
        // The third page overlaps messages that were stored live, so a total of exactly 200 also
        // shows that the overlap added no second rows.
        QCOMPARE(rowCount(store, chat.chatUuid), qint64(server.size()));
        // Three pages fill the 120 missing messages; the last one reaches what was stored.
        QCOMPARE(pages, 3);
    }

    void concurrentStoresOfOneMessage_data() {
        QTest::addColumn<bool>("received");
        QTest::newRow("own echo") << false;
        QTest::newRow("received frame") << true;
    }

    // A duplicate frame loses the race quietly: one store inserts, the other reports false.
    void concurrentStoresOfOneMessage() {
        QFETCH(bool, received);
        TempStore store;
        const NewChat chat = newChat();
        await(insertNewChat(chat));
        const MessageRecord record = textRecord(chat.chatUuid, randomUuid(), 1, kT);
        // The coroutine reads its captures through this closure after it has suspended, so the
        // closure is a named local that outlives both tasks, as do the variables it refers to.
        const auto store1 = [&]() -> QCoro::Task<bool> {
            if (received)
                co_return (co_await storeReceivedMessage(record)).inserted;
            co_return co_await storeMessage(record);
        };
        // A QCoro task starts running when it is called. Both stores are therefore under way
        // before the first await, which is what makes them compete.
        QCoro::Task<bool> first = store1();
        QCoro::Task<bool> second = store1();
        const bool a = await(std::move(first));
        const bool b = await(std::move(second));
        // Which of the two wins is left open; the sum only demands that exactly one reports an
        // insert.
        QCOMPARE(int(a) + int(b), 1);
        QCOMPARE(rowCount(store, chat.chatUuid), qint64(1));
    }

    void receivedDeleteActions() {
        TempStore store;
        const NewChat chat = newChat();
        await(insertNewChat(chat));
        setUpdatedAt(store, chat.chatUuid, kT - 1000);
        const QString sender = randomUuid();
        const MessageRecord first = textRecord(chat.chatUuid, sender, 1, kT, QStringLiteral("first"));
        const MessageRecord second = textRecord(chat.chatUuid, sender, 2, kT + 10, QStringLiteral("second"));
        QCOMPARE(await(storeReceivedMessage(first)).inserted, true);
        QCOMPARE(await(storeReceivedMessage(second)).inserted, true);
        QCOMPARE(updatedAt(store, chat.chatUuid), kT + 10);
        // Marks the message that is about to be deleted, to show that the deletion takes its
        // marker along.
        addMarker(store, chat.chatUuid, first.messageUuid);

        // A delete action whose clock is behind: stored, applied, UpdatedAt kept.
        const MessageRecord action = deleteAction(chat.chatUuid, sender, 3, kT + 5, first);
        const ReceivedStore deleted = await(storeReceivedMessage(action));
        QVERIFY(deleted.inserted);
        QCOMPARE(deleted.deletedMessageUuid, std::optional<QString>(first.messageUuid));
        // The action stays as a row and comes first, because the order follows the MessageUUID:
        // order 3 is above order 2 although its CreatedAt is 5 seconds earlier.
        QCOMPARE(storedTexts(chat.chatUuid), (QStringList{*action.text, "second"}));
        QCOMPARE(markersOf(chat.chatUuid), QStringList());
        QCOMPARE(updatedAt(store, chat.chatUuid), kT + 10);

        // The deleted message and the action again: neither is stored, nothing is deleted.
        for (const MessageRecord& again : {first, action}) {
            // The row of first is gone, so a plain check for a duplicate row would let it back in.
            // It has to be refused because a stored action names it. The repeated action reports
            // no deletion, so a caller does not act on it twice.
            const ReceivedStore repeated = await(storeReceivedMessage(again));
            QVERIFY(!repeated.inserted);
            QCOMPARE(repeated.deletedMessageUuid, std::nullopt);
        }
        QCOMPARE(storedTexts(chat.chatUuid), (QStringList{*action.text, "second"}));

        // Naming a message this device never had still says which one.
        const MessageRecord unknown = textRecord(chat.chatUuid, sender, 0, kT - 50);
        // The target was never stored, so no row is removed, but the caller still learns its
        // identifier. The action itself is new and raises UpdatedAt to T+20.
        const ReceivedStore named =
            await(storeReceivedMessage(deleteAction(chat.chatUuid, sender, 4, kT + 20, unknown)));
        QCOMPARE(named.deletedMessageUuid, std::optional<QString>(unknown.messageUuid));
        QCOMPARE(updatedAt(store, chat.chatUuid), kT + 20);
    }

    void pagesKeepRemovedMessagesRemoved_data() {
        QTest::addColumn<QString>("kind"); // "last", "prev" or "added"
        QTest::addColumn<QStringList>(
            "page"); // newest first: m1, m2, d1 (deletes m1), d2 (deletes m2), b2 (bot, deletes m2)
        QTest::addColumn<QStringList>("stored");    // texts afterwards, newest first
        QTest::addColumn<QStringList>("kept");      // prev: the records returned
        QTest::addColumn<int>("expectedUpdatedAt"); // seconds after T; -1: the time of receipt

        // Before each page but "added": m1 at T-20 and m2 at T-10 were received, then d1 at T
        // removed m1. m2 has a gap marker.
        QTest::newRow("newest page brings back a removed message")
            << "last" << QStringList{"m2", "m1"} << QStringList{"d1", "m2"} << QStringList() << 0;
        // d2 removes m2, which is already stored and also comes later in the same page. The
        // removal must hold for both, and d2 as the newest new message sets UpdatedAt to T+5.
        QTest::newRow("newest page with a new delete action")
            << "last" << QStringList{"d2", "d1", "m2", "m1"} << QStringList{"d2", "d1"} << QStringList() << 5;
        QTest::newRow("newest page with a bot delete action")
            << "last" << QStringList{"b2", "d1", "m2", "m1"} << QStringList{"b2", "d1"} << QStringList()
            << -1;
        // m1 is left out of the returned records too, not just out of the table, so a caller that
        // shows what it gets back does not bring it to light again.
        QTest::newRow("older page brings back a removed message")
            << "prev" << QStringList{"m2", "m1"} << QStringList{"d1", "m2"} << QStringList{"m2"} << 0;
        // d2 is stored with a CreatedAt of T+5, yet UpdatedAt stays at the T set by d1: an older
        // page does not raise it.
        QTest::newRow("older page with a new delete action")
            << "prev" << QStringList{"d2", "d1", "m2", "m1"} << QStringList{"d2", "d1"}
            << QStringList{"d2", "d1"} << 0;
        QTest::newRow("added chat") << "added" << QStringList{"d2", "d1", "m2", "m1"}
                                    << QStringList{"d2", "d1"} << QStringList() << 5;
    }

    void pagesKeepRemovedMessagesRemoved() {
        QFETCH(QString, kind);
        QFETCH(QStringList, page);
        QFETCH(QStringList, stored);
        QFETCH(QStringList, kept);
        QFETCH(int, expectedUpdatedAt);
        TempStore store;
        const NewChat chat = newChat();
        const QString sender = randomUuid();
        QHash<QString, MessageRecord> records;
        records["m1"] = textRecord(chat.chatUuid, sender, 1, kT - 20, QStringLiteral("m1"));
        records["m2"] = textRecord(chat.chatUuid, sender, 2, kT - 10, QStringLiteral("m2"));
        records["d1"] = deleteAction(chat.chatUuid, sender, 3, kT, records["m1"]);
        records["d2"] = deleteAction(chat.chatUuid, sender, 4, kT + 5, records["m2"]);
        // The table knows messages by short names but the store returns texts, and the text of a
        // delete action contains a random identifier. This map leads back from one to the other.
        QHash<QString, QString> names; // text as stored -> name in the table
        for (auto it = records.cbegin(); it != records.cend(); ++it)
            names.insert(*it->text, it.key());
        Json frames = Json::array();
        for (const QString& item : page) {
            if (item == u"b2") {
                Json bot = botDeleteFrame(chat.chatUuid, 5, records["m2"]);
                // A bot action is stored with the same text as d2, "DELETE:" and the identifier of
                // m2. This entry replaces that of d2, so a single page can use either b2 or d2 but
                // not both.
                names.insert(QStringLiteral("DELETE:") + records["m2"].messageUuid, QStringLiteral("b2"));
                frames.push_back(bot);
            } else {
                frames.push_back(frameJson(chat.key, records[item]));
            }
        }
        // Taken before anything is stored, as the lower bound for an UpdatedAt that comes from the
        // time of receipt.
        const qint64 before = nowSeconds();

        QStringList markers;
        QList<MessageRecord> returned;
        if (kind == u"added") {
            // First and Last hold the same frames, so each message arrives twice and must still
            // end up as one row, or as none if it was deleted.
            const Json pages = Json::object({{"First", frames}, {"Last", frames}});
            // storeAddedChat creates the Chat row itself and refuses a chat that exists, so this
            // branch must not call insertNewChat first.
            await(storeAddedChat(AddedChat{chat, jsonText(pages)}));
        } else {
            await(insertNewChat(chat));
            setUpdatedAt(store, chat.chatUuid, kT - 1000);
            // The order matters: d1 must find m1 stored in order to remove it. All three count as
            // inserted, d1 included.
            for (const char* name : {"m1", "m2", "d1"})
                QVERIFY(await(storeReceivedMessage(records[name])).inserted);
            addMarker(store, chat.chatUuid, records["m2"].messageUuid);
            // The list a caller would hold for the chat, equal to the table at this point.
            // storePrevPage has to shorten both.
            markers = QStringList{records["m2"].messageUuid};
            if (kind == u"last")
                await(storeLastPages(jsonText(Json::array({lastPage(chat.chatUuid, frames)}))));
            else
                returned = await(storePrevPage(chat.chatUuid, jsonText(frames), markers));
        }

        QStringList found;
        // A text without a name is kept as it is, so an unexpected row shows up in the failure
        // message.
        for (const QString& text : storedTexts(chat.chatUuid))
            found.append(names.value(text, text));
        QCOMPARE(found, stored);
        if (kind == u"prev") {
            QStringList keptNames;
            for (const MessageRecord& record : returned)
                keptNames.append(names.value(*record.text));
            QCOMPARE(keptNames, kept);
        }
        // m2's marker goes with m2.
        const bool m2Stored = stored.contains(QStringLiteral("m2"));
        // With an added chat no marker was set and m2 is not stored, so the same check holds
        // there: no marker may exist.
        QCOMPARE(markersOf(chat.chatUuid).isEmpty(), !m2Stored);
        if (kind == u"prev")
            QCOMPARE(markers.isEmpty(), !m2Stored);
        if (expectedUpdatedAt < 0)
            QVERIFY(updatedAt(store, chat.chatUuid) >= before);
        else
            QCOMPARE(updatedAt(store, chat.chatUuid), kT + expectedUpdatedAt);
    }

    void newestPagesRollBackWhenATableIsMissing() {
        TempStore store;
        const NewChat kept = newChat();
        const NewChat broken = newChat();
        await(insertNewChat(kept));
        await(insertNewChat(broken));
        // The Chat row stays, so the broken chat is still known and the failure comes only when
        // its messages are handled.
        await(store.db().execute(QStringLiteral("drop table ") + messageTableName(broken.chatUuid)));
        const QString sender = randomUuid();
        // The two messages are 500 seconds apart and the page contains neither. If the page were
        // kept, it would add a row, raise UpdatedAt and set two markers, so each of the final
        // checks has something to catch.
        QVERIFY(await(storeMessage(textRecord(kept.chatUuid, sender, 1, kT - 500))));
        QVERIFY(await(storeMessage(textRecord(kept.chatUuid, sender, 2, kT))));
        const qint64 before = updatedAt(store, kept.chatUuid);

        Json keptFrames = Json::array({frameJson(kept.key, textRecord(kept.chatUuid, sender, 3, kT + 10))});
        Json brokenFrames =
            Json::array({frameJson(broken.key, textRecord(broken.chatUuid, sender, 4, kT + 20))});
        // The intact chat comes first in the reply, ahead of the one that fails.
        Json reply =
            Json::array({lastPage(kept.chatUuid, keptFrames), lastPage(broken.chatUuid, brokenFrames)});
        QVERIFY_THROWS_EXCEPTION(Failure, await(storeLastPages(jsonText(reply))));

        QCOMPARE(rowCount(store, kept.chatUuid), qint64(2));
        QCOMPARE(updatedAt(store, kept.chatUuid), before);
        QCOMPARE(store.count(QStringLiteral("select count(*) from Discontinue")), qint64(0));
    }

    void storeMessageOnce() {
        TempStore store;
        const NewChat chat = newChat();
        await(insertNewChat(chat));
        MessageRecord record = textRecord(chat.chatUuid, chat.userUuid, 7, kT);
        record.kind = QStringLiteral("image");
        record.text.reset();
        record.fileUuid = randomUuid();
        record.size = 1234;
        record.width = 640;
        record.height = 480;
        record.fileName = QStringLiteral("cat.jpg");
        record.localFile = QStringLiteral("full:/tmp/cat.jpg");
        // The length is given explicitly because the data starts with a zero byte. Read as a C
        // string it would be empty, and the comparison of the loaded record would prove nothing
        // about binary content.
        record.localThumbnailBinary = QByteArray("\x00\x01", 2);
        setUpdatedAt(store, chat.chatUuid, kT - 100);
        QVERIFY(await(storeMessage(record)));
        QCOMPARE(updatedAt(store, chat.chatUuid), kT);

        // Keeps the MessageUUID and changes other fields, to show that a second store neither adds
        // a row nor overwrites the first, nor moves UpdatedAt.
        MessageRecord again = record;
        again.createdAt = kT + 50;
        again.name = QStringLiteral("Changed");
        QVERIFY(!await(storeMessage(again)));
        QCOMPARE(updatedAt(store, chat.chatUuid), kT);

        const QList<MessageRecord> rows = await(loadLocalPage(chat.chatUuid));
        QCOMPARE(rows.size(), 1);
        MessageRecord expected = record;
        // Each chat has its own table, and loaded records come back without a chatUuid. All the
        // other fields must survive the round trip.
        expected.chatUuid.reset();
        QCOMPARE(rows.first(), expected);
    }

    void localPages() {
        TempStore store;
        const NewChat chat = newChat();
        await(insertNewChat(chat));
        for (int i = 0; i < 150; ++i)
            await(storeMessage(textRecord(chat.chatUuid, chat.userUuid, 100 + i, kT + i)));

        // Without a start the page begins at the newest message and holds at most 100 rows: of
        // orders 100 to 249 that is 249 down to 150.
        const QList<MessageRecord> newest = await(loadLocalPage(chat.chatUuid));
        QCOMPARE(newest.size(), 100);
        QCOMPARE(newest.first().text, QStringLiteral("message 249"));
        QCOMPARE(newest.last().text, QStringLiteral("message 150"));
        // The given MessageUUID is an exclusive bound, so passing the last row of one page yields
        // message 149 next, with no row repeated.
        const QList<MessageRecord> older = await(loadLocalPage(chat.chatUuid, newest.last().messageUuid));
        QCOMPARE(older.size(), 50);
        QCOMPARE(older.first().text, QStringLiteral("message 149"));
        // Below the oldest message the result is an empty list and not a failure, so paging can
        // end on it.
        QVERIFY(await(loadLocalPage(chat.chatUuid, older.last().messageUuid)).isEmpty());
    }

    void search_data() {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QStringList>("expected"); // newest first

        // The expected texts follow SQLite's LIKE, which ignores case for ASCII letters only, with
        // the keyword allowed anywhere in the text.
        QTest::newRow("ASCII letters in either case") << "hello" << QStringList{"HELLO again", "Hello World"};
        // The keyword is not escaped, so "1%2" means a 1, then anything, then a 2. It finds "1 and
        // 2" as well as the text with a real percent sign.
        QTest::newRow("percent is a wildcard") << "1%2" << QStringList{"1 and 2", "100% 2"};
        QTest::newRow("underscore is a wildcard") << "a_b" << QStringList{"axb", "a_b"};
        QTest::newRow("other letters only in their case") << "ärger" << QStringList{"ärger"};
        QTest::newRow("no match") << "zebra" << QStringList{};
    }

    void search() {
        QFETCH(QString, keyword);
        QFETCH(QStringList, expected);
        TempStore store;
        const NewChat chat = newChat();
        await(insertNewChat(chat));
        const QStringList texts{"Hello World", "100% 2", "a_b",     "axb",
                                "Ärger",       "ärger",  "1 and 2", "HELLO again"};
        // All messages share one CreatedAt, so the expected order can come only from the
        // MessageUUID, which follows the order of the list.
        quint64 order = 1;
        for (const QString& text : texts)
            await(storeMessage(textRecord(chat.chatUuid, chat.userUuid, order++, kT, text)));
        // Its text would match "hello" and it would be the newest hit. It is absent from the
        // expected list because the search covers messages of kind text only.
        MessageRecord file =
            textRecord(chat.chatUuid, chat.userUuid, order++, kT, QStringLiteral("hello file"));
        file.kind = QStringLiteral("file");
        await(storeMessage(file));

        QStringList found;
        for (const MessageRecord& record : await(searchMessages(chat.chatUuid, keyword)))
            found.append(record.text.value_or(QString()));
        QCOMPARE(found, expected);
    }

    void olderPageClearsMarkersOfRestoredMessages() {
        TempStore store;
        const NewChat chat = newChat();
        await(insertNewChat(chat));
        const QString sender = randomUuid();
        QList<MessageRecord> records;
        for (int i = 0; i < 20; ++i)
            records.append(textRecord(chat.chatUuid, sender, 100 + i, kT + i));
        for (int i = 10; i < 20; ++i)
            await(storeMessage(records[i]));
        // The marked message left the table; the older page brings it back.
        const QString marked = records[12].messageUuid;
        await(store.db().execute(QStringLiteral("insert into Discontinue(ChatUUID,MessageUUID) values(?,?)"),
                                 sqlArgs(chat.chatUuid, marked)));
        // Leaves 9 of the 10 stored rows, with a marker that names a message no longer in the
        // table.
        await(store.db().execute(QStringLiteral("delete from ") + messageTableName(chat.chatUuid) +
                                     QStringLiteral(" where MessageUUID=?"),
                                 sqlArgs(marked)));

        Json page = Json::array();
        for (int i = 5; i < 13; ++i)
            page.push_back(frameJson(chat.key, records[i]));
        const QString other = randomUuid();
        // other is in the caller's list but not in the page, so it must still be there once marked
        // has been cleared.
        QStringList markers{marked, other};

        // A broken frame rolls the page back and leaves the caller's markers alone.
        Json broken = page;
        // The identifier is a number where a string is needed. The frame comes last, after eight
        // good ones, so the row count below shows whether their rows were taken back.
        broken.push_back(Json::object({{"MessageUUID", 5}, {"ChatUUID", chat.chatUuid.toStdString()}}));
        QVERIFY_THROWS_EXCEPTION(Failure, await(storePrevPage(chat.chatUuid, jsonText(broken), markers)));
        QCOMPARE(markers, (QStringList{marked, other}));
        QCOMPARE(rowCount(store, chat.chatUuid), qint64(9));

        // The result holds all 8 records of the page in page order, including messages 10 and 11
        // that were already stored. Only 5 to 9 and 12 are new, which takes the table from 9 rows
        // to 15.
        const QList<MessageRecord> decoded = await(storePrevPage(chat.chatUuid, jsonText(page), markers));
        QCOMPARE(decoded.size(), 8);
        QCOMPARE(decoded.first().messageUuid, records[5].messageUuid);
        QCOMPARE(decoded.last().messageUuid, marked);
        QCOMPARE(markers, QStringList{other});
        QCOMPARE(markersOf(chat.chatUuid), QStringList());
        QCOMPARE(rowCount(store, chat.chatUuid), qint64(15));

        QVERIFY(await(storePrevPage(chat.chatUuid, QStringLiteral("[]"), markers)).isEmpty());
    }

    void addedChat_data() {
        QTest::addColumn<int>("messages");               // on the server, 10 s apart; pages hold 50
        QTest::addColumn<QList<int>>("expectedMarkers"); // indexes of the marked messages, newest first

        // First holds 0..49 (newest at +490 s), so the reference is message 30 (+300 s); the
        // first page's newest message is marked too, as the hole lies above it.
        QTest::newRow("last page does not reach the first") << 120 << QList<int>{49, 30};
        // First holds 0 to 49 and Last holds 10 to 59. Last contains both message 49 and the
        // reference 30, so nothing is marked.
        QTest::newRow("first and last pages overlap") << 60 << QList<int>{};
        QTest::newRow("small chat") << 30 << QList<int>{};
        QTest::newRow("no messages") << 0 << QList<int>{};
    }

    void addedChat() {
        QFETCH(int, messages);
        QFETCH(QList<int>, expectedMarkers);
        TempStore store;
        const NewChat chat = newChat();
        const QString sender = randomUuid();
        QList<MessageRecord> records;
        for (int i = 0; i < messages; ++i)
            records.append(textRecord(chat.chatUuid, sender, 100 + i, kT + 10 * i));
        // Decoding reads the Key through the transaction that creates the Chat row.
        Json first = Json::array();
        Json last = Json::array();
        for (int i = 0; i < std::min(messages, 50); ++i)
            first.push_back(frameJson(chat.key, records[i]));
        // Starts at 0 when there are fewer than 50 messages; First and Last are then identical.
        for (int i = std::max(0, messages - 50); i < messages; ++i)
            last.push_back(frameJson(chat.key, records[i]));
        const QString pages = jsonText(Json::object({{"First", first}, {"Last", last}}));
        const qint64 before = nowSeconds();

        await(storeAddedChat(AddedChat{chat, pages}));
        // Two pages of 50 give at most 100 rows. Overlapping messages count once: 60 on the server
        // give 60 rows, while 120 leave the 20 between the pages missing.
        QCOMPARE(rowCount(store, chat.chatUuid), qint64(std::min(messages, 100)));
        QStringList expectedUuids;
        for (const int i : expectedMarkers)
            expectedUuids.append(records[i].messageUuid);
        QCOMPARE(markersOf(chat.chatUuid), expectedUuids);
        QCOMPARE(await(getSetting(QStringLiteral("last_joined_chat_uuid"))),
                 std::optional<QString>(chat.chatUuid));
        // The newest message's time, not the time of adding nor the first in page order.
        if (messages > 0)
            QCOMPARE(updatedAt(store, chat.chatUuid), records.last().createdAt);
        else
            QVERIFY(updatedAt(store, chat.chatUuid) >= before);
        QCOMPARE(store.count(QStringLiteral("select count(*) from Avatar where ChatUUID=? and UserUUID=?"),
                             sqlArgs(chat.chatUuid, chat.userUuid)),
                 qint64(1));

        // The same chat again: refused, nothing changes.
        NewChat again = chat;
        // A different user would get an Avatar row of its own, so the final count of 1 shows that
        // the refused call left none behind.
        again.userUuid = randomUuid();
        // Overwritten so that a refused call which still wrote the setting could be noticed; the
        // old value would have looked the same either way.
        await(putSetting(QStringLiteral("last_joined_chat_uuid"), QStringLiteral("other")));
        QVERIFY_THROWS_EXCEPTION(Failure, await(storeAddedChat(AddedChat{again, pages})));
        QCOMPARE(await(getSetting(QStringLiteral("last_joined_chat_uuid"))),
                 std::optional<QString>(QStringLiteral("other")));
        QCOMPARE(rowCount(store, chat.chatUuid), qint64(std::min(messages, 100)));
        QCOMPARE(store.count(QStringLiteral("select count(*) from Avatar")), qint64(1));
    }

    void restoredChatsStandOrFallTogether() {
        TempStore store;
        const NewChat present = newChat();
        await(insertNewChat(present));
        const NewChat fresh = newChat();
        const QString empty = QStringLiteral("{\"First\":[],\"Last\":[]}");
        // The new chat comes before the one that already exists, so the failure must also undo a
        // chat that had nothing wrong with it.
        QVERIFY_THROWS_EXCEPTION(
            Failure, await(storeRestoredChats({AddedChat{fresh, empty}, AddedChat{present, empty}})));
        QCOMPARE(store.count(QStringLiteral("select count(*) from Chat")), qint64(1));
        // Creating a table is part of a transaction in SQLite, so the rollback has to remove the
        // new message table along with the Chat row.
        QCOMPARE(store.count(QStringLiteral("select count(*) from sqlite_master where name=?"),
                             sqlArgs(messageTableName(fresh.chatUuid))),
                 qint64(0));

        // The chat that was rolled back can be restored now, which would fail if a row or table of
        // it had remained. Two new chats and the present one make 3.
        await(storeRestoredChats({AddedChat{fresh, empty}, AddedChat{newChat(), empty}}));
        QCOMPARE(store.count(QStringLiteral("select count(*) from Chat")), qint64(3));
    }

    void chatAndMessageRemoval() {
        TempStore store;
        const NewChat chat = newChat();
        await(insertNewChat(chat));
        const MessageRecord first = textRecord(chat.chatUuid, chat.userUuid, 1, kT);
        const MessageRecord second = textRecord(chat.chatUuid, chat.userUuid, 2, kT + 1);
        await(storeMessage(first));
        await(storeMessage(second));
        for (const MessageRecord& record : {first, second})
            await(store.db().execute(
                QStringLiteral("insert into Discontinue(ChatUUID,MessageUUID) values(?,?)"),
                sqlArgs(chat.chatUuid, record.messageUuid)));
        await(saveDraft(chat.chatUuid, QStringLiteral("unsent")));

        await(deleteMessage(chat.chatUuid, first.messageUuid));
        QCOMPARE(rowCount(store, chat.chatUuid), qint64(1));
        // Deleting one message removes its own marker and leaves that of the other message in
        // place.
        QCOMPARE(markersOf(chat.chatUuid), QStringList{second.messageUuid});

        await(deleteChatRows(chat.chatUuid));
        for (const char* table : {"Chat", "Avatar", "Discontinue"})
            QCOMPARE(store.count(
                         QStringLiteral("select count(*) from %1 where ChatUUID=?").arg(QLatin1String(table)),
                         sqlArgs(chat.chatUuid)),
                     qint64(0));
        QCOMPARE(store.count(QStringLiteral("select count(*) from sqlite_master where name=?"),
                             sqlArgs(messageTableName(chat.chatUuid))),
                 qint64(0));
        // The draft is not among the rows that deleteChatRows removes, so text not yet sent
        // outlives the chat.
        QCOMPARE(await(loadDraft(chat.chatUuid)), std::optional<QString>(QStringLiteral("unsent")));
    }

    void latestMemberValues() {
        TempStore store;
        const NewChat chat = newChat();
        await(insertNewChat(chat));
        const QString member = randomUuid();
        MessageRecord older = textRecord(chat.chatUuid, member, 1, kT + 100);
        older.name = QStringLiteral("Old name");
        MessageRecord newer = textRecord(chat.chatUuid, member, 2, kT);
        newer.name = QStringLiteral("New name");
        newer.avatarUuid = QStringLiteral("new-avatar");
        // Stored before the older one, and with the earlier CreatedAt. Neither the order of
        // insertion nor the time would lead to "New name"; only the MessageUUID does.
        await(storeMessage(newer));
        await(storeMessage(older));
        // Newest by MessageUUID, whatever the CreatedAt.
        QCOMPARE(await(latestMemberName(chat.chatUuid, member)), QStringLiteral("New name"));
        QCOMPARE(await(latestMemberAvatarUuid(chat.chatUuid, member)), QStringLiteral("new-avatar"));
        // A member without messages in the chat has no name to return, and the call fails instead
        // of giving an empty string.
        QVERIFY_THROWS_EXCEPTION(Failure, await(latestMemberName(chat.chatUuid, randomUuid())));

        // Changes only the row with this MessageUUID. The last check confirms that the other
        // message still has no local file.
        await(updateMessageLocalFiles(chat.chatUuid, newer.messageUuid, QStringLiteral("file.vesk"),
                                      std::nullopt, QStringLiteral("thumb"), std::nullopt));
        const QList<MessageRecord> rows = await(loadLocalPage(chat.chatUuid));
        QCOMPARE(rows.first().localFile, std::optional<QString>(QStringLiteral("file.vesk")));
        QCOMPARE(rows.first().localThumbnail, std::optional<QString>(QStringLiteral("thumb")));
        QCOMPARE(rows.last().localFile, std::nullopt);
    }

    // The chat's identifier becomes part of a table name inside SQL text, so anything that is not
    // a proper one must be refused before a statement is built. "---" consists of permitted
    // characters but has no hexadecimal digit.
    void invalidChatUuidFormsNoTable_data() {
        QTest::addColumn<QString>("chatUuid");
        QTest::newRow("statement text") << "0-0 ; drop table Chat; --";
        QTest::newRow("not hexadecimal") << "not-a-uuid";
        QTest::newRow("only hyphens") << "---";
        QTest::newRow("empty") << "";
    }

    void invalidChatUuidFormsNoTable() {
        QFETCH(QString, chatUuid);
        TempStore store;
        // One valid chat, so that the last count can show both that the Chat table still exists
        // and that no operation added a row.
        await(insertNewChat(newChat()));
        QStringList markers;
        // Each entry awaits its operation itself, so that a failure inside the coroutine is thrown
        // where failureKindOf can catch it.
        const QList<std::function<void()>> operations{
            [&] { await(insertNewChat(newChat(chatUuid))); },
            [&] { await(storeMessage(textRecord(chatUuid, randomUuid(), 1, kT))); },
            [&] { await(loadLocalPage(chatUuid)); },
            [&] { await(searchMessages(chatUuid, QStringLiteral("a"))); },
            [&] { await(deleteChatRows(chatUuid)); },
            [&] { await(deleteMessage(chatUuid, randomUuid())); },
            [&] { await(storePrevPage(chatUuid, QStringLiteral("[]"), markers)); },
            [&] {
                await(storeAddedChat(
                    AddedChat{newChat(chatUuid), QStringLiteral("{\"First\":[],\"Last\":[]}")}));
            },
            [&] {
                // The page is empty, so no message needs storing. The identifier must be checked
                // all the same.
                const QString reply = QStringLiteral("[{\"ChatUUID\":\"%1\",\"Messages\":[]}]").arg(chatUuid);
                await(storeLastPages(reply));
            },
        };
        // The index is the failure message, as the operations have no names of their own.
        for (qsizetype i = 0; i < operations.size(); ++i)
            QVERIFY2(failureKindOf(operations[i]) == FailureKind::Validation, qPrintable(QString::number(i)));
        QCOMPARE(store.count(QStringLiteral("select count(*) from Chat")), qint64(1));
    }
};

// Supplies a main with an application object but no GUI, so the tests run without a display. The
// moc output is included below because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(TestMessageTables)
#include "tst_message_tables.moc"
