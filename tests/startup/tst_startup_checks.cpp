// Start-up from the account to the clock check, against a local HTTPS server that answers Auth and
// Time: the sign-in loop, the token check, the settings flags, the allowed clock difference, and a
// state that goes while a step is awaited.
#include "api/test_https_server.h"
#include "core/app_config.h"
#include "engine/test_support.h"
#include "home/home_state.h"
#include "store/database.h"
#include "store/migrations.h"
#include "store/queries.h"
#include "ui/error_display.h"

#include <qcorotimer.h>
#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

using namespace vesk;
using vesk::test::HttpRequest;
using vesk::test::HttpResponse;

namespace {

const QString kToken = QStringLiteral("0123abcd");

// The service's clock `offset` seconds from ours. The reply is held back past a second boundary
// that is near, so that the client reads it within the second the time was taken in.
HttpResponse timeReply(qint64 offset) {
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    const qint64 intoSecond = nowMs % 1000;
    if (intoSecond < 700)
        return HttpResponse{200, QByteArray::number(nowMs / 1000 + offset)};
    return HttpResponse{200, QByteArray::number(nowMs / 1000 + 1 + offset), "text/plain",
                        int(1050 - intoSecond)};
}

} // namespace

class TestStartupChecks : public QObject {
    Q_OBJECT

    vesk::test::TestHttpsServer server;
    std::unique_ptr<QTemporaryDir> dataHome;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<HomeState> home;
    qint64 clockOffset = 0;
    HttpResponse authReply;
    QByteArray timeBody; // when set, Time answers this instead of a time
    int timeDelayMs = 0;
    std::chrono::milliseconds signInPause{0};
    int signInPushes = 0;
    bool finished = false;

    // The start-up error dialog, if one is open.
    ErrorDialog* initDialog() const {
        for (ErrorDialog* dialog : window->findChildren<ErrorDialog*>())
            if (dialog->isVisible() && dialog->text().startsWith(QStringLiteral("init: ")))
                return dialog;
        return nullptr;
    }

    // Start-up went on past the clock check: to the node socket, or to its end.
    bool pastClockCheck() const { return finished || !server.requestsTo("/qo/node/ws").isEmpty(); }

    void start() {
        connect(home.get(), &HomeState::startupFinished, this, [this] { finished = true; });
        home->initHomeScreen();
    }

private slots:
    void initTestCase() {
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        AppConfig config;
        config.apiHost = server.host();
        config.caFile = server.caPath();
        setAppConfig(config);
        server.handler = [this](const HttpRequest& request) {
            if (request.path() == "/qo/http/Auth")
                return authReply;
            if (request.path() == "/qo/http/Time")
                if (timeDelayMs > 0)
                    return HttpResponse{200, QByteArray::number(QDateTime::currentSecsSinceEpoch()),
                                        "text/plain", timeDelayMs};
            return timeBody.isNull() ? timeReply(clockOffset) : HttpResponse{200, timeBody};
            return HttpResponse{404, "Not Found"};
        };
    }

    void init() {
        server.requests.clear();
        clockOffset = 0;
        authReply = HttpResponse{200, QByteArray()};
        timeBody = QByteArray();
        timeDelayMs = 0;
        signInPause = std::chrono::milliseconds(0);
        signInPushes = 0;
        finished = false;
        dataHome = std::make_unique<QTemporaryDir>();
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome->path()));

        window = std::make_unique<QWidget>();
        window->resize(800, 600);
        window->show();
        home = std::make_unique<HomeState>();
        home->setContext(window.get());
        home->setRetryDelay(std::chrono::milliseconds(100));
        home->setSignInPage([this]() -> QCoro::Task<void> {
            // The first time the screen is closed without an account: it is shown again.
            if (++signInPushes > 1)
                co_await insertAuth(kToken, QStringLiteral("a@example.test"));
            else if (signInPause.count() > 0)
                co_await QCoro::sleepFor(signInPause);
        });
    }

    void cleanup() {
        home.reset();
        window.reset();
        QTest::qWait(0);
        if (appDatabase()) {
            vesk::test::await(closeDatabase());
            setAppDatabase(nullptr);
        }
    }

    void signInLoopThenTokenCheck() {
        start();
        QTRY_VERIFY(pastClockCheck());
        QVERIFY(!initDialog());
        QCOMPARE(signInPushes, 2);
        QVERIFY(home->account());
        QCOMPARE(home->account()->email, QStringLiteral("a@example.test"));
        QCOMPARE(home->token(), std::optional<QString>(kToken));
        QVERIFY(!home->account()->device.isEmpty());
        QCOMPARE(server.requestsTo("/qo/http/Auth").size(), 1);
        QCOMPARE(server.requestsTo("/qo/http/Auth")[0].target,
                 QByteArray("/qo/http/Auth?Token=") + kToken.toUtf8());
        QCOMPARE(server.requestsTo("/qo/http/Time")[0].target,
                 QByteArray("/qo/http/Time?Token=") + kToken.toUtf8());
    }

    void clockDifference_data() {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<bool>("passes");
        QTest::newRow("45 s ahead") << qint64(45) << true;
        QTest::newRow("45 s behind") << qint64(-45) << true;
        QTest::newRow("46 s ahead") << qint64(46) << false;
        QTest::newRow("46 s behind") << qint64(-46) << false;
    }
    void clockDifference() {
        QFETCH(qint64, offset);
        QFETCH(bool, passes);
        clockOffset = offset;
        start();
        QTRY_VERIFY(pastClockCheck() || initDialog());
        if (passes) {
            QVERIFY(!initDialog());
            return;
        }
        QCOMPARE(initDialog()->text(), QStringLiteral("init: Your system time error exceeds 45 seconds."));
        QCOMPARE(home->startupRuns(), 1);
        // Set right, the clock passes on the run that follows the closed dialog.
        clockOffset = 0;
        initDialog()->dismiss();
        QTRY_COMPARE(home->startupRuns(), 2);
        QTRY_VERIFY(pastClockCheck());
        QVERIFY(!initDialog());
    }

    void refusedTokenShowsTheReplyAndRetries() {
        authReply = HttpResponse{401, "Token=00ff is not valid"};
        start();
        QTRY_VERIFY(initDialog());
        // The token is cut out of what is shown.
        QCOMPARE(initDialog()->text(), QStringLiteral("init:  is not valid"));
        QVERIFY(server.requestsTo("/qo/http/Time").isEmpty());
        authReply = HttpResponse{200, QByteArray()};
        initDialog()->dismiss();
        QTRY_VERIFY(pastClockCheck());
        QCOMPARE(home->startupRuns(), 2);
        QCOMPARE(server.requestsTo("/qo/http/Auth").size(), 2);
    }

    void serverTimeMustBeAnInteger() {
        timeBody = "1700000000.5";
        start();
        QTRY_VERIFY(initDialog());
        QVERIFY2(initDialog()->text().startsWith(QStringLiteral("init: ")), qPrintable(initDialog()->text()));
        QVERIFY(!finished);
    }

    void settingsFlagsNeedExactlyTrue_data() {
        QTest::addColumn<QString>("value"); // null: no row
        QTest::addColumn<bool>("enabled");
        QTest::newRow("true") << QStringLiteral("true") << true;
        QTest::newRow("other case") << QStringLiteral("True") << false;
        QTest::newRow("a digit") << QStringLiteral("1") << false;
        QTest::newRow("false") << QStringLiteral("false") << false;
        QTest::newRow("no row") << QString() << false;
    }
    void settingsFlagsNeedExactlyTrue() {
        QFETCH(QString, value);
        QFETCH(bool, enabled);
        // The store as start-up leaves it, with the settings written in.
        vesk::test::await(openDatabase());
        vesk::test::await(runMigrations(*appDatabase()));
        vesk::test::await(insertAuth(kToken, QStringLiteral("a@example.test")));
        if (!value.isNull())
            for (const char* key : {"markdown", "original_image", "local notification"})
                vesk::test::await(putSetting(QString::fromLatin1(key), value));
        start();
        QTRY_VERIFY(pastClockCheck());
        QCOMPARE(signInPushes, 0);
        QCOMPARE(home->settings(), (HomeSettings{enabled, enabled, enabled}));
    }

    void stateGoesWhileAStepIsAwaited_data() {
        QTest::addColumn<QString>("step");
        QTest::newRow("database open") << "database";
        QTest::newRow("sign-in page") << "signin";
        QTest::newRow("token check") << "auth";
        QTest::newRow("clock check") << "time";
    }
    void stateGoesWhileAStepIsAwaited() {
        QFETCH(QString, step);
        // Each awaited step is slow enough to delete the state in it; an account is stored for the
        // steps after the sign-in.
        signInPause = std::chrono::milliseconds(300);
        authReply = HttpResponse{200, QByteArray(), "text/plain", 300};
        timeDelayMs = 300;
        if (step != u"signin" && step != u"database") {
            vesk::test::await(openDatabase());
            vesk::test::await(runMigrations(*appDatabase()));
            vesk::test::await(insertAuth(kToken, QStringLiteral("a@example.test")));
        }
        start();
        if (step == u"signin")
            QTRY_COMPARE(signInPushes, 1);
        else if (step == u"auth")
            QTRY_COMPARE(server.requestsTo("/qo/http/Auth").size(), 1);
        else if (step == u"time")
            QTRY_COMPARE(server.requestsTo("/qo/http/Time").size(), 1);
        home.reset();
        const qsizetype requests = server.requests.size();

        // The step completes into nothing: no later step, no dialog, no node socket.
        QTest::qWait(700);
        QCOMPARE(server.requests.size(), requests);
        QCOMPARE(signInPushes, step == u"signin" ? 1 : 0);
        QVERIFY(!finished);
        QVERIFY(window->findChildren<ErrorDialog*>().isEmpty());
    }
};

QTEST_MAIN(TestStartupChecks)
#include "tst_startup_checks.moc"
