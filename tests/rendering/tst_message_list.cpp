// The conversation's rows as a model (row signals for every change), the message menu's entries,
// what a link tap does by its target, the details pairs by Kind and the record's JSON.
#include "conversation/chat_screen.h"
#include "conversation/messages/link_tap.h"
#include "conversation/messages/message_list_model.h"
#include "conversation/messages/message_menu.h"
#include "conversation/messages/message_view.h"
#include "core/failure.h"
#include "engine/test_support.h"
#include "screens/message/message_details_screen.h"
#include "screens/message/message_json.h"

#include <nlohmann/json.hpp>
#include <QAbstractItemModelTester>
#include <QTest>
#include <QTextEdit>

#include <qcorotimer.h>

using namespace vesk;
using namespace std::chrono_literals;

namespace {

// Most tests here drive a MessageListModel that joins two sources, the confirmed messages of a
// MessageHistory and the unsent ones of a MessageSender. They change one of the sources, let the
// event loop run through settle(), and then read the rows or the logged row signals; without
// settle() the model's update has not arrived yet. The other tests need no model: they feed a
// record or a link target to the menu, link tap, details and JSON functions and compare the result
// as text.
const QString ChatId = QStringLiteral("0f8b8a52-4a4e-4b8e-9d3c-1a2b3c4d5e6f");

// The number is padded to twelve digits, so the order of the texts equals the order of the
// numbers: id(25) sorts between id(20) and id(30).
QString id(int n) {
    return QStringLiteral("0190a000-0000-7000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// The time grows with n just as the UUID does, so sorting by either gives the same order. The
// chat's UUID is left unset, which the details and JSON tests depend on.
MessageRecord message(int n, const QString& user = QStringLiteral("u-other"), const QString& kind = "text") {
    MessageRecord r;
    r.messageUuid = id(n);
    r.userUuid = user;
    r.kind = kind;
    r.text = QStringLiteral("m%1").arg(n);
    r.name = QStringLiteral("Bea");
    r.avatarUuid = QStringLiteral("av1");
    r.createdAt = 1700000000 + n;
    return r;
}

ChatRow chatRow() {
    ChatRow c;
    c.chatUuid = ChatId;
    c.userUuid = QStringLiteral("u-me");
    c.key = QStringLiteral("key");
    c.name = QStringLiteral("Ann");
    return c;
}

// Every row signal as a short line, in order.
struct RowLog {
    QStringList lines;
    // The connections capture this and have no receiver object that would end them. The log must
    // therefore not be copied or moved, and the model must send no row signal after the log is
    // gone.
    explicit RowLog(QAbstractItemModel* model) {
        QObject::connect(model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int a, int b) {
            lines << QStringLiteral("ins %1-%2").arg(a).arg(b);
        });
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int a, int b) {
            lines << QStringLiteral("rem %1-%2").arg(a).arg(b);
        });
        QObject::connect(model, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& a, const QModelIndex& b) {
                             lines << QStringLiteral("chg %1-%2").arg(a.row()).arg(b.row());
                         });
        // A reset is logged as well, so a model that rebuilt itself instead of sending row changes
        // would fail the comparisons.
        QObject::connect(model, &QAbstractItemModel::modelReset,
                         [this] { lines << QStringLiteral("reset"); });
    }
    // Handing the lines out also empties the log, so the next check sees nothing but the signals
    // since this one.
    QStringList take() { return std::exchange(lines, {}); }
};

// The pointer is shared with the sender's list, so a test can change the upload progress in place
// and then announce it with changed().
std::shared_ptr<PendingMessage> pendingOf(int n, int sending) {
    auto pending = std::make_shared<PendingMessage>();
    pending->record = message(n, QStringLiteral("u-me"));
    pending->record.sending = sending;
    return pending;
}

// The last two digits are enough to tell messages apart as long as a test stays below 100.
QStringList uuidsOf(const MessageListModel& model) {
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out << model.record(row).messageUuid.right(2);
    return out;
}

} // namespace

// Qt Test calls init() before and cleanup() after every test function and every data row, so no
// test sees the messages of another one.
class TestMessageList : public QObject {
    Q_OBJECT

    ChatRow chat = chatRow();
    std::unique_ptr<MessageHistory> history;
    std::unique_ptr<MessageSender> sender;
    // The model holds plain pointers to the two objects above. Being declared last it is also
    // destroyed first, the same order that cleanup() follows.
    std::unique_ptr<MessageListModel> model;

    // The model gathers changes and applies them from the event loop; one pass delivers what has
    // been queued so far.
    void settle() { QCoreApplication::processEvents(); }

private slots:
    void init() {
        history = std::make_unique<MessageHistory>(ChatId, ChatServices{}, nullptr);
        sender = std::make_unique<MessageSender>(chat, QStringLiteral("tok"), ChatServices{}, nullptr);
        model = std::make_unique<MessageListModel>(history.get(), sender.get());
        // The tester is a child of the model and goes away with it, so nothing has to hold on to
        // it.
        new QAbstractItemModelTester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest,
                                     model.get());
    }
    // The reverse of init(): the model goes before the sender and the history that it points to.
    void cleanup() {
        model.reset();
        sender.reset();
        history.reset();
    }

    // Three confirmed and two pending: from the bottom up the second pending, the first pending,
    // then the confirmed ones from the newest.
    void pendingRowsAreTheLowest() {
        for (int n : {1, 2, 3})
            history->insertIncomingMessage(message(n));
        // Appending to the list tells nobody, so changed() has to be emitted by hand afterwards.
        // insertIncomingMessage() above needs no such call.
        sender->pendingMessages << pendingOf(10, 0) << pendingOf(11, 40);
        emit sender->changed();
        settle();
        QCOMPARE(uuidsOf(*model), (QStringList{"01", "02", "03", "10", "11"}));
        QVERIFY(model->isPending(4) && model->isPending(3) && !model->isPending(2));
        QCOMPARE(model->data(model->index(4), MessageListModel::SendingRole).toInt(), 40);
        // A confirmed row gives an invalid value and not 0, because 0 is a real progress: the
        // pending row 3 has it.
        QVERIFY(!model->data(model->index(2), MessageListModel::SendingRole).isValid());
    }

    void rowSignalsForEveryChange() {
        RowLog log(model.get());
        for (int n : {10, 20, 30})
            history->insertIncomingMessage(message(n));
        settle();
        // Changes of one turn come as one update.
        QCOMPARE(log.take(), QStringList{"ins 0-2"});

        // A received message between two others goes in at its place.
        history->insertIncomingMessage(message(25));
        settle();
        // The rows are now 10, 20, 25 and 30, so 25 stands at index 2.
        QCOMPARE(log.take(), QStringList{"ins 2-2"});

        // An own message goes out, uploads, and is confirmed by its echo.
        auto pending = pendingOf(40, 0);
        sender->pendingMessages << pending;
        emit sender->changed();
        settle();
        QCOMPARE(log.take(), QStringList{"ins 4-4"});
        // The record is changed through the shared pointer, so the row must be reported as changed
        // although the pending list itself is the same.
        pending->record.sending = 55;
        emit sender->changed();
        settle();
        QCOMPARE(log.take(), QStringList{"chg 4-4"});
        history->insertIncomingMessage(message(35));
        settle();
        // The received 35 goes above the pending 40, at index 4, and pushes it down to 5.
        QCOMPARE(log.take(), QStringList{"ins 4-4"});
        // The echo is imitated by a copy of the pending record that has its chat and no longer
        // carries a progress value.
        MessageRecord stored = pending->record;
        stored.chatUuid = ChatId;
        stored.sending.reset();
        // confirm() takes the message out of the pending list and hands back the record to store.
        // The insertion must follow before the event loop runs, or the model would show a moment
        // without the message.
        const std::optional<MessageRecord> confirmed = sender->confirm(stored);
        QVERIFY(confirmed);
        history->insertIncomingMessage(*confirmed);
        settle();
        // Leaving one source and entering the other is reported as a removal and an insertion at
        // the same index, not as a change of the row.
        QCOMPARE(log.take(), (QStringList{"rem 5-5", "ins 5-5"}));
        QVERIFY(!model->isPending(5));

        // A delete action marks its target; the row stays and changes.
        MessageRecord bot = message(50, QStringLiteral("bot"));
        // The text names the target by its UUID, here 20, which stands at row 1. The action itself
        // does not become a row: the log shows one change and no insertion.
        bot.text = QStringLiteral("DELETE:") + id(20);
        history->applyDeleteAction(bot);
        settle();
        QCOMPARE(log.take(), QStringList{"chg 1-1"});
        QVERIFY(model->isDeleted(1));
        QVERIFY(model->accessibleText(1).endsWith(QStringLiteral(": DELETED")));

        // An older page goes in above, as one insertion.
        QList<MessageRecord> older;
        // The page is built from the newest to the oldest, 9 down to 1, and reversed below because
        // the history keeps its messages oldest first.
        for (int n = 9; n >= 1; --n)
            older << message(n);
        history->messages = QList<MessageRecord>(older.crbegin(), older.crend()) + history->messages;
        emit history->changed();
        settle();
        QCOMPARE(log.take(), QStringList{"ins 0-8"});
        // Nine older rows and the six already there: 10, 20, 25, 30, 35 and 40.
        QCOMPARE(model->rowCount(), 15);

        // Blocked senders leave at once; the own rows stay at the newest end.
        history->insertIncomingMessage(message(60, QStringLiteral("u-troll")));
        auto lastPending = pendingOf(70, -1);
        sender->pendingMessages << lastPending;
        emit sender->changed();
        settle();
        // The signals of the preparation are thrown away, so the next check sees the filtering
        // alone.
        log.take();
        // The blocked sender is u-other, the one that message() uses by default. The message from
        // u-troll is not blocked and has to stay.
        filterBlockedSenders(*history, {QStringLiteral("u-other")});
        settle();
        // Of 17 rows the first 14 belong to u-other: 1 to 9, then 10, 20, 25, 30 and 35. They lie
        // next to each other, so one removal of 0-13 covers them.
        QCOMPARE(log.take(), (QStringList{"rem 0-13"}));
        QCOMPARE(uuidsOf(*model), (QStringList{"40", "60", "70"}));
        QVERIFY(model->isPending(2));
    }

    void menuEntries_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("localFile");
        QTest::addColumn<bool>("inMeeting");
        QTest::addColumn<bool>("reviewMode");
        QTest::addColumn<QString>("entries");
        QTest::newRow("text") << "text"
                              << "" << false << false << "Quote reply,Copy,Details";
        // In a meeting the Details entry is gone, while quoting and copying stay.
        QTest::newRow("markdown in a meeting") << "markdown"
                                               << "" << true << false << "Quote reply,Copy";
        QTest::newRow("stored image") << "image"
                                      << "a.jpg" << false << false << "Add to Stickers,Details";
        // A local file with the "full:" prefix is a path and not yet a stored name, so the sticker
        // entry is withheld just as it is for an image without a file.
        QTest::newRow("own image before its echo") << "image"
                                                   << "full:/tmp/a.jpg" << false << false << "Details";
        QTest::newRow("image not downloaded") << "image"
                                              << "" << false << false << "Details";
        // Review mode adds its two entries after the usual ones.
        QTest::newRow("file, review mode") << "file"
                                           << "f.bin" << false << true << "Details,Report content,Block user";
        QTest::newRow("unknown kind in a meeting") << "poll"
                                                   << "" << true << false << "";
    }
    void menuEntries() {
        QFETCH(QString, kind);
        QFETCH(QString, localFile);
        QFETCH(bool, inMeeting);
        QFETCH(bool, reviewMode);
        QFETCH(QString, entries);
        MessageRecord r = message(1, QStringLiteral("u-other"), kind);
        // An empty column leaves the field unset, so "not downloaded" is tested as a missing value
        // and not as an empty name.
        if (!localFile.isEmpty())
            r.localFile = localFile;
        QStringList labels;
        // The first value chooses the language: false gives the English labels, true the Chinese
        // ones in the second loop.
        for (const MessageMenuEntry& e : messageMenuEntries(r, {false, inMeeting, reviewMode, false}))
            labels << e.label;
        QCOMPARE(labels.join(u','), entries);
        // The review entries stay English; the rest follow the language.
        QStringList chinese;
        for (const MessageMenuEntry& e : messageMenuEntries(r, {true, inMeeting, reviewMode, false}))
            chinese << e.label;
        QCOMPARE(chinese.size(), labels.size());
        if (kind == QLatin1String("text"))
            QCOMPARE(chinese.join(u','), QString::fromUtf8("引用回复,复制,详情"));
        if (reviewMode)
            QVERIFY(chinese.contains(QStringLiteral("Block user")));
    }

    void linkTaps_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("updating");
        QTest::addColumn<QString>("outcome");
        // This link points to ChatId, the one chat that findChat below reports as present on this
        // device.
        const QString chat = QStringLiteral("vesk://chat?ChatUUID=") + ChatId;
        QTest::newRow("no target") << ""
                                   << "" << false << "";
        // The query must be split before it is decoded: "k%26ey" is the Key "k&ey", and decoding
        // first would cut it at the "&".
        QTest::newRow("chat link not on this device")
            << "vesk://chat?ChatUUID=11111111-2222-4333-8444-555555555555&Key=k%26ey&ChatName=Our%20room"
            << "" << false << "join 11111111-2222-4333-8444-555555555555:k&ey | Our room";
        QTest::newRow("chat link already joined") << chat + "&Key=x&ChatName=Here"
                                                  << "" << false << "error You have joined this Chat";
        // A chat link with an empty name or without a Key does nothing at all, not even showing an
        // error.
        QTest::newRow("chat link without a name") << chat + "&Key=x&ChatName="
                                                  << "" << false << "";
        QTest::newRow("chat link without a key") << chat + "&ChatName=Here"
                                                 << "" << false << "";
        // With a title the command is sent into the chat as a markdown link and is not opened.
        QTest::newRow("command link with a title")
            << "vesk://command/roll?d=6"
            << "Roll" << false << "send [Roll](vesk://command/roll?d=6)";
        QTest::newRow("command title cannot change the target")
            << "vesk://command/a"
            << "x](https://evil.example) \\" << false
            << "send [x\\]\\(https://evil.example\\) \\\\](vesk://command/a)";
        QTest::newRow("command link while updating") << "vesk://command/a"
                                                     << "Go" << true << "";
        // Without a title there is no text to send as a link, so the target is opened like an
        // ordinary address.
        QTest::newRow("command link without a title") << "vesk://command/a"
                                                      << "" << false << "open vesk://command/a";
        QTest::newRow("https") << "https://example.org/a?b=1"
                               << "" << false << "open https://example.org/a?b=1";
        QTest::newRow("mailto") << "mailto:a@example.org"
                                << "" << false << "open mailto:a@example.org";
        // The scheme decides what is opened: https and mailto pass in the rows above, file and smb
        // lead to no action.
        QTest::newRow("file is ignored") << "file:///etc/passwd"
                                         << "" << false << "";
        QTest::newRow("custom scheme is ignored") << "smb://host/share"
                                                  << "" << false << "";
    }
    void linkTaps() {
        QFETCH(QString, target);
        QFETCH(QString, title);
        QFETCH(bool, updating);
        QFETCH(QString, outcome);
        QStringList happened;
        LinkTapServices services;
        services.findChat = [](QString chatUuid) -> QCoro::Task<std::optional<ChatRow>> {
            // The zero pause makes the task really suspend, so the tap has to wait for the answer
            // before it can decide.
            co_await QCoro::sleepFor(0ms);
            if (chatUuid == ChatId)
                co_return chatRow();
            co_return std::nullopt;
        };
        services.openChatLink = [&](QString chatAndKey, QString name) {
            happened << "join " + chatAndKey + " | " + name;
        };
        services.sendMarkdown = [&](QString text) -> QCoro::Task<void> {
            co_await QCoro::sleepFor(0ms);
            happened << "send " + text;
        };
        services.updating = [updating] { return updating; };
        services.openUrl = [&](QUrl url) { happened << "open " + url.toString(); };
        services.showError = [&](QString text) { happened << "error " + text; };
        // The tap runs to its end here. The services capture the test's local variables by
        // reference, so nothing of it may still be running when the function returns.
        test::await(onLinkTap(services, QStringLiteral("text"), target, title));
        QCOMPARE(happened.join(u';'), outcome);
    }

    // What is sent renders back as one link with the title as its text and the tapped target.
    void commandLinkTextRendersAsTheSameLink_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("target");
        QTest::newRow("plain") << "Roll a die"
                               << "vesk://command/roll";
        QTest::newRow("brackets and parens") << "a](https://evil.example) [b"
                                             << "vesk://command/x";
        // A backslash at the end of the title would escape the closing bracket if it were not
        // escaped itself. The one in the target must come back unchanged too.
        QTest::newRow("backslashes") << "end \\"
                                     << "vesk://command/y\\z";
        QTest::newRow("paren in target") << "t"
                                         << "vesk://command/f(1)";
    }
    void commandLinkTextRendersAsTheSameLink() {
        QFETCH(QString, title);
        QFETCH(QString, target);
        QTextDocument document;
        // A default style is enough, since the test reads the link's text and target and not its
        // looks.
        markdown::render(document, commandLinkText(title, target), markdown::Style{});
        const QList<markdown::Link> found = markdown::links(document);
        QCOMPARE(found.size(), 1);
        // Equal to the title as given, so no escaping backslash may show up in the rendered text.
        QCOMPARE(found[0].text, title);
        QCOMPARE(found[0].target, target);
    }

    void sendFailureOfACommandLinkIsShown() {
        QStringList errors;
        LinkTapServices services;
        services.sendMarkdown = [](QString) -> QCoro::Task<void> {
            co_await QCoro::sleepFor(0ms);
            // The failure is thrown after the pause, so it reaches the tap through the awaited
            // task. The tap has to catch it and pass its text to showError, or it would escape
            // through await() and fail the test.
            throw Failure(QStringLiteral("socket closed"), FailureKind::Socket);
        };
        services.showError = [&](QString text) { errors << text; };
        test::await(onLinkTap(services, QString(), QStringLiteral("vesk://command/x"), QStringLiteral("X")));
        QCOMPARE(errors, QStringList{QStringLiteral("socket closed")});
    }

    void detailPairs_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("labels");
        QTest::newRow("markdown") << "markdown"
                                  << "MessageUUID ChatUUID UserUUID Kind Text CreatedAt Name AvatarUUID";
        QTest::newRow("image") << "image"
                               << "MessageUUID ChatUUID UserUUID Kind Size Width Height FileName FileUUID "
                                  "CreatedAt Name AvatarUUID";
        QTest::newRow("video") << "video"
                               << "MessageUUID ChatUUID UserUUID Kind Size Width Height Duration FileName "
                                  "ThumbnailUUID FileUUID CreatedAt Name AvatarUUID";
        QTest::newRow("file")
            << "file"
            << "MessageUUID ChatUUID UserUUID Kind Size FileName FileUUID CreatedAt Name AvatarUUID";
        // A Kind without a case of its own gets the four common pairs and nothing about text,
        // files or sender.
        QTest::newRow("other") << "poll"
                               << "MessageUUID ChatUUID UserUUID Kind";
    }
    void detailPairs() {
        QFETCH(QString, kind);
        QFETCH(QString, labels);
        MessageRecord r = message(7, QStringLiteral("u-other"), kind);
        r.text = QStringLiteral("**bold** `code`");
        // Every field is filled whatever the Kind, so the labels found show what the Kind selects
        // and not which values happened to be present.
        r.size = 1048576;
        r.width = 640;
        r.height = 480;
        r.duration = 12;
        r.fileName = QStringLiteral("a.mp4");
        r.fileUuid = QStringLiteral("f-1");
        r.thumbnailUuid = QStringLiteral("t-1");
        // Read back from the chat's table: no ChatUUID of its own.
        r.chatUuid.reset();
        // The chat's UUID is passed separately, because the record no longer has one to show.
        const auto pairs = messageDetailPairs(ChatId, r);
        QStringList names;
        QHash<QString, QString> values;
        for (const auto& [label, value] : pairs) {
            names << label;
            values.insert(label, value);
        }
        QCOMPARE(names.join(u' '), labels);
        QCOMPARE(values.value("ChatUUID"), ChatId);
        // The details show the source with its marks, not the rendered text.
        if (kind == QLatin1String("markdown"))
            QCOMPARE(values.value("Text"), QStringLiteral("**bold** `code`"));
        // The size is the plain number of bytes, without rounding or a unit.
        if (values.contains("Size"))
            QCOMPARE(values.value("Size"), QStringLiteral("1048576"));
        if (values.contains("CreatedAt"))
            QCOMPARE(values.value("CreatedAt"), QStringLiteral("1700000007"));
    }

    void detailsScreenShowsEveryPairAsText() {
        MessageRecord r = message(3, QStringLiteral("u-other"), QStringLiteral("image"));
        // Width, height and file UUID stay unset, yet "Width" and "FileUUID" must appear in the
        // text below.
        r.size = 10;
        // A missing value is an empty card, not a missing pair.
        MessageDetailsScreen screen(ChatId, r);
        const QString text = screen.textArea()->toPlainText();
        for (const char* label : {"MessageUUID", "Size", "Width", "FileUUID", "AvatarUUID"})
            QVERIFY2(text.contains(QLatin1String(label)), label);
        QVERIFY(text.contains(id(3)));
        // An image has no thumbnail pair, so its label must be absent and not merely empty.
        QVERIFY(!text.contains(QStringLiteral("ThumbnailUUID")));
        QVERIFY(screen.textArea()->isReadOnly());
        // Read-only text must still be selectable with the keyboard, which is a separate flag.
        QVERIFY(screen.textArea()->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    }

    void recordJsonLeavesOutThisDevicesKeys() {
        MessageRecord r = message(4, QStringLiteral("u-other"), QStringLiteral("image"));
        r.localFile = QStringLiteral("full:/home/someone/secret.jpg");
        r.localThumbnail = QStringLiteral("thumb-name");
        r.localFileBinary = QByteArray("bytes");
        // The four fields above belong to this device and must not appear. Size is set next to
        // them to show that an ordinary value still gets through.
        r.sending = 30;
        r.size = 5;
        // The ordered variant keeps the keys as they stand in the text, so the comparison below
        // checks their order as well.
        const auto json = nlohmann::ordered_json::parse(messageRecordJson(r).toStdString());
        QStringList keys;
        for (const auto& [key, value] : json.items())
            keys << QString::fromStdString(key);
        // ChatUUID, Width and the other unset fields have no key at all, where the details screen
        // would show an empty card.
        QCOMPARE(keys.join(u' '),
                 QStringLiteral("MessageUUID UserUUID Kind Text Size CreatedAt Name AvatarUUID"));
        QCOMPARE(json["Size"].get<int>(), 5);
        // The whole text is searched, so the local path may not turn up under some other key
        // either.
        QVERIFY(!messageRecordJson(r).contains(QStringLiteral("secret")));
    }
};

// The details screen is made of widgets, so the tests need a full application object.
QTEST_MAIN(TestMessageList)
#include "tst_message_list.moc"
