// The invitation and device screens: the QR code reads back as exactly the screen's text, is drawn
// as specified in the first frame, gives way to the text when it cannot hold it, and the copy button
// copies the screen's own text whatever the field holds.
#define ZX_USE_UTF8 1
#include "chats_fixtures.h"

#include "chats/chat_texts.h"
#include "screens/chats/invite_screen.h"
#include "screens/chats/qr_code_view.h"

#include <ZXing/ReadBarcode.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

using namespace vesk;
using namespace vesk::test;

namespace {

// Builds each screen from a chat row with fixed identifiers, so the expected text can be worked
// out from the same row, then renders the QR widget to an image and gives it to an independent
// decoder. sampleChat() feeds makeScreen(), the screen's qrCode() is grabbed, and decode() returns
// what a scanner would read. Inner widgets are reached by object name, so renaming one in the
// screens breaks these tests.
ChatRow sampleChat(const QString& chatName, const QString& name) {
    ChatRow chat;
    chat.chatUuid = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    chat.userUuid = QStringLiteral("7d444840-9dc0-41a8-b2d3-9f2f1e0c5a11");
    chat.key = QStringLiteral("0190f3a1-7b2c-4d3e-8f40-a1b2c3d4e5f6");
    chat.chatName = chatName;
    chat.chatAvatarUuid = QStringLiteral("00000000-0000-0000-0000-000000000000");
    chat.name = name;
    chat.avatarUuid = QStringLiteral("ffffffff-ffff-ffff-ffff-ffffffffffff");
    return chat;
}

// Both fields stay empty when no code is found, so a failed read shows up as a mismatch in the
// caller's comparison.
struct Decoded {
    QString text;
    QString ecLevel;
};

Decoded decode(const QImage& picture) {
    const QImage gray = picture.convertToFormat(QImage::Format_Grayscale8);
    // The view borrows the pixels, so gray has to outlive the read. The row stride is passed
    // because QImage pads rows to four bytes: a picture 301 pixels wide has rows of 304.
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                int(gray.bytesPerLine()));
    const ZXing::Result result =
        ZXing::ReadBarcode(view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode));
    if (!result.isValid())
        return {};
    return {QString::fromStdString(result.text()), QString::fromStdString(result.ecLevel())};
}

// The caller owns the result. Any kind but "invite" gives the device screen, so a misspelt row
// would test that one.
SharedTextScreen* makeScreen(const QString& kind, const ChatRow& chat) {
    if (kind == u"invite")
        return new InviteScreen(chat);
    return new AddDevicesScreen(chat);
}

} // namespace

class TestShareScreens : public QObject {
    Q_OBJECT

private slots:
    void qrCodeReadsBackAsTheScreensText_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("chatName");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        const ChatRow plain = sampleChat(QStringLiteral("Team"), QStringLiteral("Me"));
        // Spelled out by hand and not taken from a helper, so the format itself is checked: 36
        // characters, a colon and 36 more make 73.
        QTest::newRow("invitation") << "invite"
                                    << "Team"
                                    << "Me" << plain.chatUuid + u':' + plain.key;
        QTest::newRow("device line") << "devices"
                                     << "Team"
                                     << "Me" << writeChatInfoLine(plain);
        // The colons also appear as a separator in the invitation, and the last sign of the chat
        // name needs two UTF-16 units; both have to come back unchanged.
        const ChatRow named = sampleChat(QStringLiteral("周末: 爬山 🏔"), QStringLiteral(":::"));
        QTest::newRow("device line, other scripts and colons")
            << "devices" << named.chatName << named.name << writeChatInfoLine(named);
    }
    void qrCodeReadsBackAsTheScreensText() {
        QFETCH(QString, kind);
        QFETCH(QString, chatName);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        std::unique_ptr<SharedTextScreen> screen(makeScreen(kind, sampleChat(chatName, name)));
        QCOMPARE(screen->sharedText(), expected);
        QCOMPARE(screen->findChild<QLineEdit*>(QStringLiteral("sharedTextField"))->text(), expected);
        // Ready before the screen is ever shown.
        QrCodeView* qr = screen->qrCode();
        QVERIFY(qr->isEncoded());
        QCOMPARE(qr->size(), QSize(300, 300));
        QCOMPARE(qr->accessibleName(), QStringLiteral("qr code"));
        // Renders the widget without showing it. The pixel checks below take picture and widget
        // coordinates as equal, which holds at a device pixel ratio of 1.
        const QImage picture = qr->grab().toImage();
        const Decoded decoded = decode(picture);
        QCOMPARE(decoded.text, expected);
        QCOMPARE(decoded.ecLevel, QStringLiteral("L"));
        // The white margin, then the finder patterns' black corners right at 10 px.
        for (const QPoint& p : {QPoint(0, 0), QPoint(9, 9), QPoint(290, 290), QPoint(299, 0)})
            QCOMPARE(picture.pixelColor(p), QColor(Qt::white));
        // A margin of 10 on a side of 300 leaves the code pixels 10 to 289. The bottom right
        // corner is left out because a QR code has no finder pattern there.
        for (const QPoint& p : {QPoint(10, 10), QPoint(289, 10), QPoint(10, 289)})
            QCOMPARE(picture.pixelColor(p), QColor(Qt::black));
    }

    void invitationTakesTheSmallestLevelLVersion() {
        // 73 bytes fit version 4 at level L (78) and not version 3 (53): 33 modules a side.
        const std::optional<QImage> modules = encodeQrModules(writeChatAndKey(sampleChat({}, {})));
        QVERIFY(modules);
        QCOMPARE(modules->width(), 33);
        // A side has 17 + 4 x version modules: 17 + 16 = 33 above, and 17 + 4 = 21 for version 1,
        // which is enough for one letter.
        QCOMPARE(encodeQrModules(QStringLiteral("a"))->width(), 21);
    }

    void textTooLongForACodeIsShownWithANotice() {
        // The largest code at level L holds 2953 bytes, so the name alone is already too long.
        const QString longName(3000, u'x');
        AddDevicesScreen screen(sampleChat(longName, QStringLiteral("Me")));
        QVERIFY(!screen.qrCode()->isEncoded());
        auto* notice = screen.findChild<QLabel*>(QStringLiteral("qrCodeNotice"));
        auto* shown = screen.findChild<QLabel*>(QStringLiteral("qrCodeText"));
        QVERIFY(notice && shown);
        QCOMPARE(notice->text(), QStringLiteral("Too long for a QR code."));
        QCOMPARE(shown->text(), screen.sharedText());
        // A chat name with markup in it has to appear letter for letter.
        QCOMPARE(shown->textFormat(), Qt::PlainText);
        screen.resize(400, 600);
        screen.show();
        // Makes layout and painting run with the very long label too; the checks above only look
        // at an unshown screen.
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
    }

    void copyTakesTheScreensOwnTextOnEachPress_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("invite") << "invite";
        QTest::newRow("devices") << "devices";
    }
    void copyTakesTheScreensOwnTextOnEachPress() {
        QFETCH(QString, kind);
        QWidget window;
        window.resize(600, 800);
        auto* layout = new QVBoxLayout(&window);
        SharedTextScreen* screen =
            makeScreen(kind, sampleChat(QStringLiteral("<b>Team</b>"), QStringLiteral("Me")));
        // The layout hands the screen to the window, which deletes it, so the bare pointer needs
        // no owner of its own.
        layout->addWidget(screen);
        window.show();
        auto* field = screen->findChild<QLineEdit*>(QStringLiteral("sharedTextField"));
        field->selectAll();
        // With everything selected, typing would replace the field's text. Neither the copied text
        // nor the code may follow it.
        QTest::keyClicks(field, QStringLiteral("typed over"));
        const QImage before = screen->qrCode()->grab().toImage();
        auto* copy = screen->findChild<QToolButton*>(QStringLiteral("copyButton"));
        QCOMPARE(copy->accessibleName(), QStringLiteral("Copy"));
        QTest::keyClick(copy, Qt::Key_Space);
        QCOMPARE(QApplication::clipboard()->text(), screen->sharedText());
        QTest::mouseClick(copy, Qt::LeftButton);
        const QList<QLabel*> snacks = window.findChildren<QLabel*>(QStringLiteral("snackMessage"));
        // Each press, by keyboard or mouse, adds a message of its own; the second does not replace
        // the first.
        QCOMPARE(snacks.size(), 2);
        for (QLabel* snack : snacks)
            QCOMPARE(snack->text(), QStringLiteral("Copied"));
        QCOMPARE(screen->qrCode()->grab().toImage(), before);
    }
};

QTEST_MAIN(TestShareScreens)
#include "tst_share_screens.moc"
