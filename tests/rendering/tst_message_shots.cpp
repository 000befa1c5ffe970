// A conversation with every kind of row, drawn in the light and the dark theme and kept as
// pictures in the build's artifacts; the checks read the drawn pixels of the bubbles' corners.
#include "app/app_root.h"
#include "conversation/chat_screen.h"
#include "conversation/messages/message_list_model.h"
#include "conversation/messages/message_view.h"
#include "conversation/messages/sender_lookup.h"
#include "engine/test_support.h"
#include "rendering/conversation_fixtures.h"

#include <QBuffer>
#include <qcorotimer.h>
#include <QDir>
#include <QSignalSpy>
#include <QTest>

using namespace vesk;
using namespace std::chrono_literals;

namespace {

// Builds a fixed list of message records, shows them in a real ChatScreen and grabs the result
// once for each theme. Sender names and avatars come from two lookup coroutines that answer
// through the event loop. After the first load the test applies the delete action, appends pending
// messages and syncs the model, all of which must happen before the grab. Rows are addressed by
// index, which is the record's number minus one, so reordering everyKind() changes what the checks
// look at.
const QString ChatId = QStringLiteral("0f8b8a52-4a4e-4b8e-9d3c-1a2b3c4d5e6f");

// Zero-pads n to twelve decimal digits, so id(7) ends in 000000000007 and the ids sort in the
// order of their numbers.
QString id(int n) {
    return QStringLiteral("0190a000-0000-7000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

MessageRecord row(int n, const QString& user, const QString& kind, const QString& text = {}) {
    MessageRecord r;
    r.messageUuid = id(n);
    r.userUuid = user;
    r.kind = kind;
    if (!text.isEmpty())
        r.text = text;
    // For u-other the record says bea while the lookup answers Bea (latest name), which lets the
    // test see when the lookup has taken over.
    r.name = user == QLatin1String("u-me")  ? QStringLiteral("Ann")
             : user == QLatin1String("bot") ? "Bot"
                                            : "bea";
    // One minute per number: row 1 gets 1700000060 and row 8 gets 1700000480, so time order
    // follows the numbers.
    r.createdAt = 1700000000 + n * 60;
    return r;
}

QList<MessageRecord> everyKind() {
    QList<MessageRecord> rows;
    rows << row(1, "u-other", "text", "Plain text with <b>tags</b> shown as written");
    rows << row(2, "u-me", "text", "An own message: square corners");
    rows << row(3, "u-other", "markdown",
                "**Markdown** with ~~two~~ and ~one~ tilde, :rocket: and `:smile:` in code\n\n"
                "```\nint main() {\n    return 0;\n}\n```\n\n"
                "| Name | Count |\n|---|--:|\n| apples | 3 |\n| pears | 12 |\n\n"
                "- [x] done\n- [ ] to do\n\n> quoted line\n\n"
                "[join us](vesk://chat?ChatUUID=1&Key=2&ChatName=Room) ![pic](https://example.org/p.png)");
    MessageRecord image = row(4, "u-other", "image");
    image.width = 1200;
    image.height = 800;
    image.fileName = QStringLiteral("holiday.jpg");
    rows << image;
    MessageRecord video = row(5, "u-me", "video");
    video.width = 1920;
    video.height = 1080;
    video.fileName = QStringLiteral("clip.mp4");
    rows << video;
    MessageRecord file = row(6, "u-other", "file");
    file.fileName = QStringLiteral("report-2026.pdf");
    rows << file;
    rows << row(7, "u-other", "text", "this one was deleted");
    // Names its target by uuid: id(7) is the row just above, at index 6.
    rows << row(8, "bot", "text", QStringLiteral("DELETE:") + id(7));
    return rows;
}

// An unset and an empty variable both fall back to the compiled-in directory; a set one gets a
// rendering subdirectory.
QString artifactsDir() {
    const QString fromEnvironment = qEnvironmentVariable("VESK_ARTIFACTS_DIR");
    return fromEnvironment.isEmpty() ? QStringLiteral(VESK_RENDERING_ARTIFACTS_DIR)
                                     : QDir(fromEnvironment).filePath(QStringLiteral("rendering"));
}

} // namespace

class TestMessageShots : public QObject {
    Q_OBJECT
private slots:
    void conversation_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void conversation() {
        QFETCH(bool, dark);
        ChatScreenParams params;
        params.chat.chatUuid = ChatId;
        params.chat.userUuid = QStringLiteral("u-me");
        params.chat.name = QStringLiteral("Ann");
        ChatScreen screen(params, test::fixedConversation(QDir::tempPath(), everyKind()));
        SenderLookup::Services lookups;
        // Takes its parameters by value because the coroutine outlives the call: it suspends at
        // the sleep and reads user only after being resumed.
        lookups.latestMemberName = [](QString, QString user) -> QCoro::Task<QString> {
            co_await QCoro::sleepFor(0ms);
            co_return user == QLatin1String("bot") ? QStringLiteral("Bot")
                                                   : QStringLiteral("Bea (latest name)");
        };
        // u-other gets a picture encoded in memory; any other user gets an empty optional, so both
        // outcomes occur in one conversation.
        lookups.memberAvatar = [](QString user) -> QCoro::Task<std::optional<LocalCopy>> {
            co_await QCoro::sleepFor(0ms);
            if (user != QLatin1String("u-other"))
                co_return std::nullopt;
            QImage picture(64, 64, QImage::Format_RGB32);
            picture.fill(QColor(0x2e, 0x8b, 0x57));
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            picture.save(&buffer, "PNG");
            co_return LocalCopy{QString(), bytes};
        };
        screen.senderLookup()->setServices(std::move(lookups));
        screen.setPalette(dark ? darkPalette() : lightPalette());
        screen.resize(900, 1500);
        screen.show();
        QSignalSpy loaded(screen.state(), &ChatScreenState::firstLoadFinished);
        // The spy is created after show(), so this relies on the load finishing from the event
        // loop and not inside show().
        QVERIFY(loaded.wait());
        // The delete action arrives with the page; its target shows "DELETED".
        screen.state()->history().applyDeleteActions(everyKind());
        // The row numbers become 20, 65 and 19, clear of the ids 1 to 8 used above.
        for (int sending : {0, 45, -1}) {
            auto pending = std::make_shared<PendingMessage>();
            pending->record = row(20 + sending, "u-me", "text", QStringLiteral("pending %1").arg(sending));
            pending->record.sending = sending;
            screen.state()->sender().pendingMessages << pending;
        }
        // The pending list was changed directly, so the model is synced by hand before the view is
        // measured and drawn.
        screen.messageModel()->sync();
        MessageView* view = screen.messageView();
        view->scrollToTop();
        QTest::qWait(50);
        // The sender's latest name replaces the record's own once looked up.
        QTRY_COMPARE(screen.messageModel()->senderName(0), QStringLiteral("Bea (latest name)"));
        QTest::qWait(20);

        const QImage shot = screen.grab().toImage();
        QDir().mkpath(artifactsDir());
        QVERIFY(shot.save(
            QDir(artifactsDir()).filePath(dark ? "conversation-dark.png" : "conversation-light.png")));

        // Own bubbles have square corners, everyone else's are rounded: the corner pixel shows the
        // bubble or the list's background.
        const QImage list = view->viewport()->grab().toImage();
        const QColor background = view->palette().color(QPalette::Base);
        // The bubble is placed in logical units but the image is in device pixels: at a ratio of
        // 2, a corner at (10, 20) is read at (20, 40).
        auto corner = [&](int r) {
            const QRect bubble = view->placedGeometry(r).bubble;
            return list.pixelColor(bubble.topLeft() * list.devicePixelRatio());
        };
        QVERIFY(corner(1) != background);
        QCOMPARE(corner(0), background);
        // Confirms that index 1 is the own message, which the corner checks above take for
        // granted.
        QCOMPARE(screen.messageModel()->record(1).userUuid, QStringLiteral("u-me"));
        QVERIFY(screen.messageModel()->isDeleted(6));
    }
};

QTEST_MAIN(TestMessageShots)
#include "tst_message_shots.moc"
