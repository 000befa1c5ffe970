// The chat list model: a reload moves, inserts and removes rows instead of resetting the list, a
// message moves its chat to the top without taking its time back, and the Keys follow the rows.
#include "home/chat_list_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace vesk;

namespace {

// Small helpers build rows and read the order back. The tests fill a ChatListModel, apply one
// operation to it and compare the resulting order, signals, preview or Keys. A row's name and Key
// are derived from its UUID ("a" gives "Chat a" and "key-a"), so two rows built from the same UUID
// and time are equal, and a test has to edit a field itself to make a difference.
ChatRow chat(const QString& uuid, qint64 updatedAt = 0) {
    ChatRow row;
    row.chatUuid = uuid;
    row.chatName = QStringLiteral("Chat ") + uuid;
    row.key = QStringLiteral("key-") + uuid;
    row.updatedAt = updatedAt;
    return row;
}

// The times stay 0, so the order expected later comes from the list's own sequence and not from
// updatedAt.
QList<ChatRow> rows(const QStringList& uuids) {
    QList<ChatRow> list;
    for (const QString& uuid : uuids)
        list.append(chat(uuid));
    return list;
}

QStringList order(const ChatListModel& model) {
    QStringList uuids;
    for (const ChatRow& row : model.rows())
        uuids.append(row.chatUuid);
    return uuids;
}

} // namespace

class TestChatListModel : public QObject {
    Q_OBJECT
private slots:
    void assignReachesTheNewOrderByRowChanges_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        const QStringList abcd{"a", "b", "c", "d"};
        QTest::newRow("same") << abcd << abcd;
        QTest::newRow("reversed") << abcd << QStringList{"d", "c", "b", "a"};
        QTest::newRow("last to top") << abcd << QStringList{"d", "a", "b", "c"};
        QTest::newRow("top to last") << abcd << QStringList{"b", "c", "d", "a"};
        // b and d leave, e comes in at the top and f at the end, while a and c keep their places
        // relative to each other.
        QTest::newRow("inserted and removed") << abcd << QStringList{"e", "a", "c", "f"};
        QTest::newRow("from empty") << QStringList{} << abcd;
        QTest::newRow("to empty") << abcd << QStringList{};
    }
    void assignReachesTheNewOrderByRowChanges() {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        ChatListModel model;
        // The tester checks the model's signals against its contents and fails the running test on
        // a mismatch. It exists before the first assign, so the filling is checked too.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.assign(rows(before));
        // The spy starts after the first assign, so it counts resets from the change between the
        // two lists and not from the initial filling.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        model.assign(rows(after));
        QCOMPARE(order(model), after);
        QCOMPARE(resets.count(), 0);
    }

    void changedRowsAloneAreReported() {
        ChatListModel model;
        model.assign(rows({"a", "b", "c"}));
        QSignalSpy changed(&model, &ChatListModel::chatChanged);
        QList<ChatRow> edited = rows({"a", "b", "c"});
        edited[1].chatName = QStringLiteral("Renamed");
        model.assign(edited);
        // Three rows were assigned again but one differs, so rows equal to their old content must
        // stay silent.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().first().value<ChatRow>().chatName, QStringLiteral("Renamed"));
    }

    void messageMovesItsChatToTheTopWithoutGoingBackInTime() {
        ChatListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.assign({chat("a", 300), chat("b", 200), chat("c", 100)});
        MessageRecord late;
        late.kind = QStringLiteral("image");
        late.name = QStringLiteral("Bob");
        // 50 is earlier than the 100 that c already has, so c must rise because a message arrived
        // and not because of its time.
        late.createdAt = 50;
        model.showMessage(QStringLiteral("c"), late);
        QCOMPARE(order(model), (QStringList{"c", "a", "b"}));
        // The later of the two times stays: 100, not 50. The top row is then older than the 300
        // below it, so the list is not strictly sorted by time.
        QCOMPARE(model.at(0).updatedAt, qint64(100));
        QCOMPARE(model.data(model.index(0), ChatListModel::PreviewRole).toString(),
                 QStringLiteral("Bob: image"));
        // A chat that left the list is not put back by a message.
        model.showMessage(QStringLiteral("gone"), late);
        QCOMPARE(model.rowCount(), 3);
    }

    void keysFollowTheRows() {
        ChatListModel model;
        model.assign(rows({"a"}));
        QCOMPARE(model.keyOf(QStringLiteral("a")), std::optional<QString>(QStringLiteral("key-a")));
        // This row comes in without an assign, so prepend has to record the Key itself.
        model.prepend(chat("b"));
        QCOMPARE(model.keyOf(QStringLiteral("b")), std::optional<QString>(QStringLiteral("key-b")));
        model.remove(QStringLiteral("a"));
        QCOMPARE(model.keyOf(QStringLiteral("a")), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestChatListModel)
#include "tst_chat_list_model.moc"
