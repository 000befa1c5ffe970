// Which failures the error dialog drops, token scrubbing, and the dialog itself.
#include "ui/error_display.h"
#include "ui/error_rules.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

using namespace vesk;

// Checks the error rules as plain functions first, then the widgets that show what the rules let
// through. Tables feed scrubTokens and shouldDropError; the widget tests open a parent window,
// start a dialog or snack on it and find the result among the window's children by type or object
// name. The dialog functions are coroutines that finish once the dialog is closed, so a flag set
// after the co_await tells whether it is still open. FailureKind is declared as a metatype so that
// it can be a table column.
Q_DECLARE_METATYPE(vesk::FailureKind)

class TestErrorDisplay : public QObject {
    Q_OBJECT
private slots:
    // The tag before the colon, the text and the failure kind decide together. Many rows come in
    // near pairs that differ in one of these, to pin down which one tips the result.
    void dropTable_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<FailureKind>("kind");
        QTest::addColumn<bool>("dropped");
        // This kind matches no rule by itself, so a row that uses it and is dropped is dropped for
        // its text.
        const auto other = FailureKind::Other;
        QTest::newRow("read tcp timeout, any tag") << "mun:read tcp 1.2.3.4: i/o timeout" << other << true;
        QTest::newRow("read tcp timeout, no tag") << "read tcp 1.2.3.4:443: timeout" << other << true;
        // Both "read tcp" and "timeout" are needed; either one alone doesn't drop the error.
        QTest::newRow("read tcp without timeout") << "read tcp 1.2.3.4: reset" << other << false;
        QTest::newRow("3: host lookup") << "3:Failed host lookup: 'x'" << other << true;
        QTest::newRow("3: closed while receiving")
            << "3:Connection closed while receiving data" << other << true;
        QTest::newRow("3: connection abort") << "3:Software caused connection abort" << other << true;
        QTest::newRow("3: http timed out") << "3:HTTP connection timed out after 10s" << other << true;
        QTest::newRow("3: unreachable") << "3:Network is unreachable" << other << true;
        QTest::newRow("3: time limit") << "3:Operation timed out" << FailureKind::Timeout << true;
        // The wording is not what counts from here on: the same "Connection refused" is dropped
        // behind "3:" for its kind, and shown without that tag or behind "2:".
        QTest::newRow("3: socket") << "3:Connection refused" << FailureKind::Socket << true;
        QTest::newRow("3: http-wrapped socket") << "3:Connection refused" << FailureKind::HttpSocket << true;
        QTest::newRow("3: tls") << "3:handshake failed" << FailureKind::Tls << true;
        QTest::newRow("3: server text") << "3:Invalid token" << FailureKind::HttpStatus << false;
        QTest::newRow("socket without tag shows") << "Connection refused" << FailureKind::Socket << false;
        QTest::newRow("socket behind 2: shows") << "2:Connection refused" << FailureKind::Socket << false;
        // The init tag overrides the other rules, even the read tcp one that otherwise works with
        // any tag.
        QTest::newRow("init: never dropped") << "init: Connection refused" << FailureKind::Socket << false;
        QTest::newRow("init: even read tcp timeout") << "init: read tcp x timeout" << other << false;
        QTest::newRow("p: service") << "p:SERVICE_NOT_AVAILABLE" << other << true;
        QTest::newRow("p: reset") << "p:Connection reset by peer" << other << true;
        QTest::newRow("p: other") << "p:denied" << other << false;
        // Only the duplicate message id is dropped; a database failure such as a disk error must
        // reach the user.
        QTest::newRow("5: duplicate")
            << "5:UNIQUE constraint failed: Chat1.MessageUUID" << FailureKind::Database << true;
        QTest::newRow("5: other database") << "5:disk I/O error" << FailureKind::Database << false;
        // "Not Found" may stand anywhere after the tag, here behind a status number. The rule
        // covers mua, mi and mt, but not mca.
        QTest::newRow("mua: not found") << "mua:404 Not Found" << other << true;
        QTest::newRow("mi: not found") << "mi:Not Found" << other << true;
        QTest::newRow("mt: not found") << "mt:Not Found" << other << true;
        QTest::newRow("mca: not found shows") << "mca:Not Found" << other << false;
        QTest::newRow("mi: sealing") << "mi:bad tag" << FailureKind::Sealing << true;
        QTest::newRow("mua: sealing") << "mua:bad tag" << FailureKind::Sealing << true;
        // HttpSocket and Socket are kept apart here: mua drops the wrapped form and shows the bare
        // one, while "3:" drops both.
        QTest::newRow("mua: http-wrapped socket") << "mua:refused" << FailureKind::HttpSocket << true;
        QTest::newRow("mi: http-wrapped socket shows") << "mi:refused" << FailureKind::HttpSocket << false;
        QTest::newRow("mua: bare socket shows") << "mua:refused" << FailureKind::Socket << false;
        QTest::newRow("mua: tls") << "mua:handshake" << FailureKind::Tls << true;
        QTest::newRow("mt: tls shows") << "mt:handshake" << FailureKind::Tls << false;
        QTest::newRow("1: socket shows") << "1:refused:" << FailureKind::Socket << false;
    }

    void dropTable() {
        QFETCH(QString, text);
        QFETCH(FailureKind, kind);
        QFETCH(bool, dropped);
        // The drop rules get the scrubbed text, so they must still match after tokens have been
        // cut out.
        QCOMPARE(shouldDropError(scrubTokens(text), kind), dropped);
    }

    void scrubbing_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // A match is "Token=" with the run of hex digits after it, in either case. It ends at the
        // first other character, so the "&" stays in the address.
        QTest::newRow("inside a url") << "GET https://h/qo/http/Auth?Token=ab12CD&x=1 failed"
                                      << "GET https://h/qo/http/Auth?&x=1 failed";
        QTest::newRow("twice") << "Token=1 and Token=ff"
                               << " and ";
        // At least one hex digit is needed, so "Token=" before "xyz" is left whole.
        QTest::newRow("not hex stays") << "Token=xyz"
                                       << "Token=xyz";
        // The run need not end at a word boundary: "12" is cut and the "g" behind it stays.
        QTest::newRow("hex prefix only") << "Token=12g"
                                         << "g";
        QTest::newRow("case matters") << "token=12"
                                      << "token=12";
    }

    void scrubbing() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(scrubTokens(text), shown);
    }

    void dialogShowsCleanedTextAndCloses() {
        QWidget window;
        window.resize(800, 600);
        window.show();
        bool closed = false;
        // The coroutine reaches closed through the lambda's captures, which live in the lambda
        // object and not in the coroutine's frame. The lambda therefore has a name and stays in
        // scope while the dialog is open.
        auto task = [&]() -> QCoro::Task<void> {
            co_await showErrorDialog(&window, QStringLiteral("failed: Token=abc123"));
            closed = true;
        };
        // A QCoro task starts at once and runs to its first suspension, so the dialog can be
        // looked up on the next line without turning the event loop.
        task();
        auto* dialog = window.findChild<ErrorDialog*>(QStringLiteral("errorDialog"));
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("errorDialogTitle"))->text(),
                 QStringLiteral("Error"));
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("errorDialogText"))->text(),
                 QStringLiteral("failed: "));
        QVERIFY(!closed);
        QTest::mouseClick(dialog->findChild<QToolButton*>(QStringLiteral("errorDialogClose")),
                          Qt::LeftButton);
        // The waiting coroutine may resume only in a later turn of the event loop, so this polls
        // instead of checking once.
        QTRY_VERIFY(closed);
    }

    // Server reply bodies reach both labels; markup in them is shown as typed, never rendered (a
    // label's automatic format would take this text for rich text).
    void remoteTextIsPlain_data() {
        QTest::addColumn<bool>("snack");
        QTest::newRow("error dialog") << false;
        QTest::newRow("snack message") << true;
    }

    void remoteTextIsPlain() {
        QFETCH(bool, snack);
        QWidget window;
        window.resize(800, 600);
        window.show();
        const QString body = QStringLiteral("<i>502</i><img/>&lt;");
        // Guards the sample itself: if Qt didn't take this text for markup, the test would pass
        // with an automatic format too.
        QVERIFY(Qt::mightBeRichText(body));
        QLabel* label = nullptr;
        if (snack) {
            showSnackMessage(&window, body);
            label = window.findChild<QLabel*>(QStringLiteral("snackMessage"));
        } else {
            showErrorDialog(&window, body);
            label = window.findChild<QLabel*>(QStringLiteral("errorDialogText"));
        }
        QVERIFY(label);
        QCOMPARE(label->text(), body);
        // text() returns the string as it was set even when the label renders it as markup, so the
        // format has to be checked as well.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        if (!snack)
            window.findChild<ErrorDialog*>()->dismiss();
    }

    // A confirmation stays 3 s on grey; a failure that leaves its screen usable stays 4 s on red.
    void snackColourAndDuration_data() {
        QTest::addColumn<bool>("failure");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<int>("durationMs");
        QTest::newRow("confirmation") << false << kSnackBackground << 3000;
        QTest::newRow("failure") << true << kFailureSnackBackground << 4000;
    }

    void snackColourAndDuration() {
        QFETCH(bool, failure);
        QFETCH(QColor, background);
        QFETCH(int, durationMs);
        QWidget window;
        window.resize(800, 600);
        window.show();
        // Started before the snack is shown, so the measured time can't come out shorter than the
        // snack's real life.
        QElapsedTimer shown;
        shown.start();
        if (failure)
            showFailureSnack(&window, QStringLiteral("Failed to sign out: disk full"));
        else
            showSnackMessage(&window, QStringLiteral("Copied"));
        // The snack may be hidden or deleted when its time is up. QPointer turns null on deletion,
        // so the checks below accept either end.
        QPointer<QLabel> snack = window.findChild<QLabel*>(QStringLiteral("snackMessage"));
        QVERIFY(snack);
        QCOMPARE(snack->textFormat(), Qt::PlainText);
        // Samples the painted label near its left edge at half height, where the background is
        // expected to show.
        QCOMPARE(snack->grab().toImage().pixelColor(8, snack->height() / 2), background);
        // Waits until 400 ms before the end, counting the time already spent: a 3000 ms snack must
        // still be visible at about 2600 ms. It then has 1500 ms to go, but not before 2850 ms.
        QTest::qWait(durationMs - 400 - int(shown.elapsed()));
        QVERIFY(snack && snack->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!snack || !snack->isVisible(), 1500);
        // Qt's coarse timers may fire up to 5 % early.
        QVERIFY(shown.elapsed() >= durationMs * 95 / 100);
    }

    void droppedTextShowsNothing() {
        QWidget window;
        window.show();
        bool closed = false;
        auto task = [&]() -> QCoro::Task<void> {
            co_await showErrorDialog(&window, QStringLiteral("3:refused"), FailureKind::Socket);
            closed = true;
        };
        task();
        // Checked without turning the event loop: a dropped error must finish the coroutine
        // straight away, or callers would wait for a dialog that never opens.
        QVERIFY(closed);
        QVERIFY(!window.findChild<ErrorDialog*>());
    }

    void reportLaterWaitsForTheFrame() {
        QWidget window;
        window.show();
        // The tag and the failure's own text are joined, "mca:" and "gone" giving "mca:gone",
        // which no drop rule matches.
        reportErrorLater(&window, QStringLiteral("mca:"),
                         std::make_exception_ptr(Failure(QStringLiteral("gone"))));
        // Nothing may appear within the call itself; the dialog comes only once the event loop
        // runs, which the next line does.
        QVERIFY(!window.findChild<ErrorDialog*>());
        QTRY_VERIFY(window.findChild<ErrorDialog*>());
        QCOMPARE(window.findChild<ErrorDialog*>()->text(), QStringLiteral("mca:gone"));
    }

    void clickOnScrimCloses() {
        QWidget window;
        window.resize(800, 600);
        window.show();
        bool closed = false;
        auto task = [&]() -> QCoro::Task<void> {
            co_await showErrorDialog(&window, QStringLiteral("x"));
            closed = true;
        };
        task();
        auto* dialog = window.findChild<ErrorDialog*>();
        // The click goes to the ErrorDialog widget itself, at its top left corner, and not to its
        // close button.
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(2, 2));
        QTRY_VERIFY(closed);
    }
};

// Widgets need a QApplication, which this main creates.
QTEST_MAIN(TestErrorDisplay)
#include "tst_error_display.moc"
