// The invitation and device-line texts: what every reader accepts, and that a written line reads
// back to the row it came from.
#include "chats/chat_texts.h"

#include <QTest>

using namespace vesk;

// Fixed strings go through the UUID check and the two readers, and a row goes through the writers
// and back. The invitation holds two parts, the chat's UUID and its Key, while the info line holds
// six. Both use ":" as the separator, so the tests also pin down how many parts a reader takes and
// what happens to a ":" inside a name.
class TestChatTexts : public QObject {
    Q_OBJECT
private slots:
    void uuidRule_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("passes");
        QTest::newRow("v4") << "0f8fad5b-d9cb-469f-a165-70867728950e" << true;
        QTest::newRow("v7 upper case") << "0190F3A1-7B2C-7D3E-8F40-A1B2C3D4E5F6" << true;
        // The version is the first digit of the third group. 8 still passes, while 9 in the next
        // row fails with all other digits unchanged.
        QTest::newRow("version 8") << "0f8fad5b-d9cb-869f-a165-70867728950e" << true;
        QTest::newRow("version 9") << "0f8fad5b-d9cb-969f-a165-70867728950e" << false;
        // The first digit of the fourth group is the variant. The v4 row has "a" there and passes,
        // "c" does not.
        QTest::newRow("variant c") << "0f8fad5b-d9cb-469f-c165-70867728950e" << false;
        QTest::newRow("nil") << "00000000-0000-0000-0000-000000000000" << true;
        QTest::newRow("all f") << "ffffffff-ffff-ffff-ffff-ffffffffffff" << true;
        // The all-f value passes in lower case only, although an ordinary UUID may be in upper
        // case, as the v7 row shows.
        QTest::newRow("all f upper") << "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF" << false;
        QTest::newRow("no hyphens") << "0f8fad5bd9cb469fa16570867728950e" << false;
        QTest::newRow("braces") << "{0f8fad5b-d9cb-469f-a165-70867728950e}" << false;
        // The space replaces the first digit, so the length and the hyphens are still right and
        // the character itself must be refused.
        QTest::newRow("space inside") << " f8fad5b-d9cb-469f-a165-70867728950e" << false;
        QTest::newRow("non hex") << "0f8fad5g-d9cb-469f-a165-70867728950e" << false;
        QTest::newRow("empty") << "" << false;
    }
    void uuidRule() {
        QFETCH(QString, text);
        QFETCH(bool, passes);
        QCOMPARE(isUuidText(text), passes);
    }

    void chatAndKeyReading() {
        const QString chat = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
        const QString key = QStringLiteral("0190f3a1-7b2c-7d3e-8f40-a1b2c3d4e5f6");
        const auto read = readChatAndKey(QStringLiteral("  \n") + chat + u':' + key + QStringLiteral("\t "));
        QVERIFY(read);
        QCOMPARE(read->chatUuid, chat);
        QCOMPARE(read->key, key);
        // The parts themselves are not trimmed, and the split is at every ":".
        QVERIFY(!readChatAndKey(chat + QStringLiteral(" :") + key));
        QVERIFY(!readChatAndKey(chat + u':' + key + u':'));
        QVERIFY(!readChatAndKey(chat));
    }

    void infoLineRoundTripAndNames() {
        ChatRow row;
        row.chatUuid = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
        row.key = QStringLiteral("0190f3a1-7b2c-7d3e-8f40-a1b2c3d4e5f6");
        row.chatName = QStringLiteral("Team: 周末 :)\nsecond line");
        row.chatAvatarUuid = QStringLiteral("00000000-0000-0000-0000-000000000000");
        row.name = QStringLiteral(":::");
        row.avatarUuid = QStringLiteral("ffffffff-ffff-ffff-ffff-ffffffffffff");
        const QString line = writeChatInfoLine(row);
        // Six parts need exactly five separators. The ":" characters in both names must be gone by
        // now, or the reader would split at the wrong places.
        QCOMPARE(line.count(u':'), 5);
        const auto read = readChatInfoLine(line);
        QVERIFY(read);
        QCOMPARE(read->chatUuid, row.chatUuid);
        QCOMPARE(read->key, row.key);
        // Just the two ":" are dropped; the line break and the other characters come back
        // unchanged.
        QCOMPARE(read->chatName, QStringLiteral("Team 周末 )\nsecond line"));
        QCOMPARE(read->chatAvatarUuid, row.chatAvatarUuid);
        // A name made of nothing but ":" is written as an empty part, and the reader accepts that.
        QCOMPARE(read->name, QString());
        QCOMPARE(read->avatarUuid, row.avatarUuid);
        // Two UUID texts of 36 characters and one ":" make 73.
        QCOMPARE(writeChatAndKey(row).size(), 73);
        // A line is not an invitation and an invitation is not a line.
        QVERIFY(!readChatAndKey(line));
        QVERIFY(!readChatInfoLine(writeChatAndKey(row)));
        // The names may be anything, the UUID parts may not.
        row.avatarUuid = QStringLiteral("not-a-uuid");
        // The bad UUID is refused on reading, so a line that was written is not thereby a readable
        // one.
        QVERIFY(!readChatInfoLine(writeChatInfoLine(row)));
    }
};

QTEST_GUILESS_MAIN(TestChatTexts)
#include "tst_chat_texts.moc"
