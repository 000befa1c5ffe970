// The sign-in page on the offscreen platform, against a local HTTPS server that plays the service.
#include "api/test_https_server.h"
#include "core/app_config.h"
#include "engine/test_support.h"
#include "screens/signin/busy_ring.h"
#include "screens/signin/link_opener.h"
#include "screens/signin/signin_screen.h"
#include "store/database.h"
#include "store/migrations.h"
#include "store/queries.h"
#include "toolkit/binding.h"
#include "ui/error_display.h"
#include "ui/navigator.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace vesk;
using vesk::test::HttpRequest;
using vesk::test::HttpResponse;

namespace {

// Drives the sign-in page through its real widgets and checks what the server received, what the
// page's state holds and what was stored. One server serves the whole run, while init() gives each
// test a new database, window, navigator and page, plus a default reply handler that a test may
// replace. The page is pushed by a coroutine that sets popped when the push returns, which is how
// the tests learn that the page has closed. Step 1 takes the address and step 2 the code; the
// token from the first reply links the two requests.
const QString kNoCodeDomain = QStringLiteral("nocode.test");

// Records the calls in order and reports success, so the link test can compare them without any
// browser being started.
struct FakeLauncher : UrlLauncher {
    QList<std::pair<QUrl, Mode>> launched;
    bool launch(const QUrl& url, Mode mode) override {
        launched.append({url, mode});
        return true;
    }
};

} // namespace

class TestSignInScreen : public QObject {
    Q_OBJECT

    vesk::test::TestHttpsServer server;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<QWidget> window;
    // Owned by the window as its child, so it dangles between cleanup() and the next init().
    Navigator* navigator = nullptr;
    // Becomes null by itself when the page is deleted; the widget helpers below dereference it and
    // so need a living page.
    QPointer<SignInScreen> screen;
    bool popped = false;
    // Holds the running push for the length of a test. It is optional because the task is made
    // anew in init() and dropped in cleanup().
    std::optional<QCoro::Task<QVariant>> push;

    // Ends the whole run on an unknown object name, so callers can use the result without a null
    // check. Renaming a widget in the page breaks the tests here.
    template <typename T> T* find(const char* name) const {
        T* widget = screen->findChild<T*>(QString::fromLatin1(name));
        if (!widget)
            qFatal("no widget %s", name);
        return widget;
    }
    QLineEdit* emailField() const { return find<QLineEdit>("emailField"); }
    QLineEdit* codeField() const { return find<QLineEdit>("codeField"); }
    QPushButton* getCode() const { return find<QPushButton>("getCodeButton"); }
    QPushButton* signinButton() const { return find<QPushButton>("signinButton"); }
    QToolButton* editEmail() const { return find<QToolButton>("editEmailButton"); }
    BusyRing* ring(const char* name) const { return find<BusyRing>(name); }

    ErrorDialog* dialog() const { return window->findChild<ErrorDialog*>(); }
    // The text of the open error dialog, closed after reading; empty when none is open.
    QString takeDialogText() {
        // The text is copied before dismiss(), after which the dialog must not be used. The zero
        // wait then lets events queued by closing it run, so that a later dialog() call does not
        // pick up the old one.
        ErrorDialog* open = dialog();
        if (!open)
            return {};
        const QString text = open->text();
        open->dismiss();
        QTest::qWait(0);
        return text;
    }

    QList<HttpRequest> requestsTo(const char* verb) const {
        return server.requestsTo(QByteArray("/qo/http/") + verb);
    }

    // Brings the page from step 1 to an idle step 2. The keys are added to what the field already
    // holds, so it expects an empty field. Waiting for busy to clear as well matters to callers
    // that click the next button at once.
    void typeEmailAndGetCode(const QString& email) {
        QTest::keyClicks(emailField(), email);
        QTest::mouseClick(getCode(), Qt::LeftButton);
        QTRY_COMPARE(screen->state()->signInStep, 2);
        QTRY_VERIFY(!screen->state()->busy);
    }

private slots:
    void initTestCase() {
        QString error;
        // Comes before the configuration because the host and the CA path are read from the
        // running server.
        QVERIFY2(server.start(&error), qPrintable(error));
        AppConfig config;
        config.apiHost = server.host();
        config.caFile = server.caPath();
        config.noCodeEmailDomain = kNoCodeDomain;
        config.websiteHost = QStringLiteral("site.test");
        setAppConfig(config);
    }

    void init() {
        // The server is shared by the tests, and several of them count requests or expect none.
        server.requests.clear();
        // The counter is captured by value and lives in the mutable handler, so numbering restarts
        // for each test: the first code request gets code-token-1, the second code-token-2. Other
        // paths are answered with 00aa, which a sign-in stores as the account's token.
        int sent = 0;
        server.handler = [sent](const HttpRequest& request) mutable {
            if (request.path() == "/qo/http/SigninSendCode")
                return HttpResponse{200, "code-token-" + QByteArray::number(++sent)};
            return HttpResponse{200, "00aa"};
        };
        // Replacing the pointer deletes the previous test's directory; cleanup() has closed the
        // database in it by then.
        dir = std::make_unique<QTemporaryDir>();
        auto db = vesk::test::await(Database::open(dir->filePath(QStringLiteral("vesk.db"))));
        // The migration table has to exist before the migrations run, and both calls need db
        // before it is moved into the application's slot.
        vesk::test::await(ensureMigrationTable(*db));
        vesk::test::await(runMigrations(*db));
        setAppDatabase(std::move(db));

        window = std::make_unique<QWidget>();
        window->resize(480, 720);
        auto* layout = new QVBoxLayout(window.get());
        navigator = new Navigator(window.get());
        layout->addWidget(navigator);
        // An empty page at the bottom gives the sign-in page something to return to, so the depth
        // is 1 after it closes.
        navigator->addWidget(new QWidget());
        window->show();
        popped = false;
        screen = new SignInScreen();
        // Set by hand so that the English texts expected below hold whatever language the page
        // started with.
        screen->state()->isChinese = false;
        screen->state()->update();
        // Passes everything as parameters, which are copied into the coroutine's frame. Captures
        // would live in the lambda object, which is gone once init() returns while the push is
        // still suspended.
        auto pushing = [](Navigator* on, SignInScreen* page, bool* done) -> QCoro::Task<QVariant> {
            const QVariant result = co_await on->push(page);
            *done = true;
            co_return result;
        };
        push.emplace(pushing(navigator, screen, &popped));
        // The tests check isVisible() and send input, so the window has to be on screen first.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanup() {
        // The window goes first and takes its widgets with it, then the task that waited on the
        // page. The database is closed after both, and the application's pointer is cleared once
        // the close has been awaited.
        window.reset();
        push.reset();
        vesk::test::await(closeDatabase());
        setAppDatabase(nullptr);
    }

    void blankAddressAsksForItFirst_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << QString() << false << QStringLiteral("Please type email first");
        // Spaces alone count as no address, which shows that the check works on the trimmed text.
        QTest::newRow("blank") << QStringLiteral("   ") << false << QStringLiteral("Please type email first");
        QTest::newRow("blank, Chinese") << QStringLiteral(" \t") << true << QStringLiteral("请先输入邮箱");
    }
    void blankAddressAsksForItFirst() {
        QFETCH(QString, email);
        QFETCH(bool, chinese);
        QFETCH(QString, message);
        screen->state()->isChinese = chinese;
        screen->state()->update();
        QTest::keyClicks(emailField(), email);
        QTest::mouseClick(getCode(), Qt::LeftButton);
        QTRY_VERIFY(dialog());
        QCOMPARE(takeDialogText(), message);
        // The refusal is made locally: the dialog opens without a request having been sent.
        QVERIFY(server.requests.isEmpty());
        QCOMPARE(screen->state()->signInStep, 1);
        QVERIFY(getCode()->isVisible());
    }

    void codeStepShowsAfterTheCodeIsSent() {
        // Holds the reply back for 400 ms, so the busy state can be observed between the click and
        // the move to step 2.
        server.handler = [](const HttpRequest&) {
            return HttpResponse{200, "token-of-code", "text/plain", 400};
        };
        QVERIFY(!codeField()->isVisible());
        QVERIFY(!editEmail()->isVisible());
        QTest::keyClicks(emailField(), QStringLiteral("  alice@example.test "));
        QTest::mouseClick(getCode(), Qt::LeftButton);
        // The ring stands in for the button while the request runs.
        QVERIFY(ring("getCodeBusy")->isVisible());
        QVERIFY(!getCode()->isVisible());
        QTRY_COMPARE(screen->state()->signInStep, 2);

        QCOMPARE(requestsTo("SigninSendCode").size(), 1);
        // The surrounding spaces are gone and the at sign is percent-encoded as %40.
        QCOMPARE(requestsTo("SigninSendCode")[0].target,
                 QByteArray("/qo/http/SigninSendCode?Email=alice%40example.test"));
        QCOMPARE(screen->state()->codeToken, QStringLiteral("token-of-code"));
        QVERIFY(codeField()->isVisible());
        QVERIFY(!codeField()->isReadOnly());
        // The address is locked while its code is being entered; the edit button is the way to
        // change it.
        QVERIFY(emailField()->isReadOnly());
        QVERIFY(editEmail()->isVisible());
        QCOMPARE(editEmail()->iconSize(), QSize(20, 20));
        QVERIFY(signinButton()->isVisible());
        QVERIFY(!getCode()->isVisible() && !ring("getCodeBusy")->isVisible());
        // The field keeps what was typed; only what is sent is trimmed.
        QCOMPARE(emailField()->text(), QStringLiteral("  alice@example.test "));
    }

    // A 200 reply without a body is still a success. The helper's wait for step 2 would time out
    // if the page took the empty token for a failure.
    void emptyCodeTokenIsAccepted() {
        server.handler = [](const HttpRequest&) { return HttpResponse{200, QByteArray()}; };
        typeEmailAndGetCode(QStringLiteral("a@example.test"));
        QCOMPARE(screen->state()->codeToken, QString());
    }

    void editIconGoesBackAndANewCodeReplacesTheToken() {
        typeEmailAndGetCode(QStringLiteral("a@example.test"));
        QTest::keyClicks(codeField(), QStringLiteral("123456"));
        QTest::mouseClick(editEmail(), Qt::LeftButton);
        // Checked without waiting, since going back is done within the click and needs no reply.
        QCOMPARE(screen->state()->signInStep, 1);
        QVERIFY(!emailField()->isReadOnly());
        QVERIFY(!codeField()->isVisible());
        QVERIFY(getCode()->isVisible());

        // Uses setText() because typed keys would be added to the old address.
        emailField()->setText(QStringLiteral("b@example.test"));
        QTest::mouseClick(getCode(), Qt::LeftButton);
        QTRY_COMPARE(screen->state()->signInStep, 2);
        QCOMPARE(screen->state()->codeToken, QStringLiteral("code-token-2"));
        // The typed code survives the trip back to step 1, so the sign-in request below combines
        // the old code with the new address and the new token.
        QCOMPARE(codeField()->text(), QStringLiteral("123456"));

        QTest::mouseClick(signinButton(), Qt::LeftButton);
        QTRY_VERIFY(popped);
        // Two SigninSendCode requests came before this one; the shared prefix does not make them
        // count as Signin.
        QCOMPARE(requestsTo("Signin").size(), 1);
        QCOMPARE(requestsTo("Signin")[0].target,
                 QByteArray("/qo/http/Signin?Email=b%40example.test&Code=123456&CodeToken=code-token-2"));
    }

    void signinStoresTheTrimmedAccountAndCloses() {
        typeEmailAndGetCode(QStringLiteral(" a@example.test  "));
        QTest::keyClicks(codeField(), QStringLiteral(" 42 "));
        QTest::mouseClick(signinButton(), Qt::LeftButton);
        // Either state is accepted, as the page may already have closed by the time this is read.
        QVERIFY(ring("signinBusy")->isVisible() || popped);
        QTRY_VERIFY(popped);
        // Unlike the address, the code is sent exactly as typed, spaces included.
        QCOMPARE(requestsTo("Signin")[0].queryValue(QStringLiteral("Code")), QStringLiteral(" 42 "));
        const std::optional<AccountRow> account = vesk::test::await(loadAuth());
        QVERIFY(account);
        // The body of the Signin reply is stored as the token, here the default handler's 00aa.
        QCOMPARE(account->token, QStringLiteral("00aa"));
        QCOMPARE(account->email, QStringLiteral("a@example.test"));
        QCOMPARE(navigator->depth(), 1);
    }

    void refusalShowsTheReplyAndStays_data() {
        QTest::addColumn<QByteArray>("verb");
        QTest::newRow("SigninSendCode") << QByteArray("SigninSendCode");
        QTest::newRow("Signin") << QByteArray("Signin");
    }
    void refusalShowsTheReplyAndStays() {
        QFETCH(QByteArray, verb);
        server.handler = [verb](const HttpRequest& request) {
            // The path is matched up to its end, so refusing Signin leaves SigninSendCode answered
            // with ct and the page can reach step 2 first.
            if (request.path().endsWith("/" + verb))
                return HttpResponse{403, "Wrong code"};
            return HttpResponse{200, "ct"};
        };
        QTest::keyClicks(emailField(), QStringLiteral("a@example.test"));
        QTest::mouseClick(getCode(), Qt::LeftButton);
        // The step in which the refusal arrives is also the one the page must stay in.
        const int step = verb == "Signin" ? 2 : 1;
        if (step == 2) {
            QTRY_COMPARE(screen->state()->signInStep, 2);
            QTest::mouseClick(signinButton(), Qt::LeftButton);
        }
        QTRY_VERIFY(dialog());
        QCOMPARE(takeDialogText(), QStringLiteral("Wrong code"));
        QTRY_VERIFY(!screen->state()->busy);
        QCOMPARE(screen->state()->signInStep, step);
        QVERIFY(!popped);
        QVERIFY(!vesk::test::await(loadAuth()));
        QVERIFY(step == 1 ? getCode()->isVisible() : signinButton()->isVisible());
    }

    void failedStoreKeepsTheScreen() {
        typeEmailAndGetCode(QStringLiteral("a@example.test"));
        // The table is dropped after step 2 is reached, so the service accepts the sign-in and the
        // failure comes from writing the account. The database's message, which names the table,
        // is what the dialog shows.
        vesk::test::await(appDatabase()->execute(QStringLiteral("drop table Auth")));
        QTest::mouseClick(signinButton(), Qt::LeftButton);
        QTRY_VERIFY(dialog());
        QVERIFY(takeDialogText().contains(QStringLiteral("Auth")));
        QTRY_VERIFY(!screen->state()->busy);
        QVERIFY(!popped);
        QCOMPARE(screen->state()->signInStep, 2);
    }

    void noCodeDomainMakesTheCodeFieldReadOnly_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("readOnly");
        // The address is trimmed and its domain must then equal the configured one exactly:
        // another letter case or a subdomain still needs a code.
        QTest::newRow("the domain") << QStringLiteral(" bot@nocode.test ") << true;
        QTest::newRow("other case") << QStringLiteral("bot@NoCode.test") << false;
        QTest::newRow("a subdomain") << QStringLiteral("bot@sub.nocode.test") << false;
        QTest::newRow("another domain") << QStringLiteral("bot@example.test") << false;
    }
    void noCodeDomainMakesTheCodeFieldReadOnly() {
        QFETCH(QString, email);
        QFETCH(bool, readOnly);
        typeEmailAndGetCode(email);
        QCOMPARE(codeField()->isReadOnly(), readOnly);
        if (readOnly) {
            // The keys are ignored by the read-only field, so the request carries an empty Code
            // and the sign-in succeeds with it.
            QTest::keyClicks(codeField(), QStringLiteral("99"));
            QCOMPARE(codeField()->text(), QString());
            QTest::mouseClick(signinButton(), Qt::LeftButton);
            QTRY_VERIFY(popped);
            QCOMPARE(requestsTo("Signin")[0].queryValue(QStringLiteral("Code")), QString());
        }
    }

    void backIsRefusedInBothSteps() {
        // Both passes share one page: the second moves it on to step 2 and tries the same keys
        // from the code field.
        for (int step : {1, 2}) {
            if (step == 2)
                typeEmailAndGetCode(QStringLiteral("a@example.test"));
            QTest::keyClick(step == 1 ? emailField() : codeField(), Qt::Key_Escape);
            QTest::keyClick(navigator, Qt::Key_Back);
            QVERIFY(!navigator->maybePop());
            // Lets a pop that was merely queued take effect, so it would be caught by the checks
            // that follow.
            QTest::qWait(0);
            QCOMPARE(navigator->top(), screen.data());
            QVERIFY(!popped);
        }
    }

    void reviewModeAsksToReadTheTermsOnce() {
        screen->state()->reviewMode = true;
        screen->state()->update();
        QVERIFY(!find<QPushButton>("anonymousAccountButton")->isVisible());
        QTest::keyClicks(emailField(), QStringLiteral("a@example.test"));
        QTest::mouseClick(getCode(), Qt::LeftButton);
        QTRY_VERIFY(dialog());
        QCOMPARE(takeDialogText(), QStringLiteral("Please make sure you have read the privacy and terms."));
        QVERIFY(screen->state()->termsAcknowledged);
        QVERIFY(!screen->state()->busy);
        // The first click shows the notice and sends nothing; the second, with the acknowledgement
        // remembered, goes through with the address still in the field.
        QVERIFY(server.requests.isEmpty());
        QTest::mouseClick(getCode(), Qt::LeftButton);
        QTRY_COMPARE(screen->state()->signInStep, 2);
    }

    void linksOpenTheWebsitePages() {
        // The launcher is told which pages need the system browser. (Without one, the desktop's
        // opener is started: tst_link_opener.)
        auto* launcher = new FakeLauncher;
        toolkit::registerService(kUrlLauncherService, static_cast<UrlLauncher*>(launcher), nullptr);
        QVERIFY(find<QPushButton>("anonymousAccountButton")->isVisible());
        QTest::mouseClick(find<QPushButton>("privacyButton"), Qt::LeftButton);
        QTest::mouseClick(find<QPushButton>("termsButton"), Qt::LeftButton);
        QTest::mouseClick(find<QPushButton>("anonymousAccountButton"), Qt::LeftButton);
        // Copies the list because the launcher is deleted before the comparison. Unregistering
        // also comes first: a failed QCOMPARE returns at once and would leave the service
        // registered for later tests.
        const auto launched = launcher->launched;
        toolkit::registerService(kUrlLauncherService, nullptr, nullptr);
        delete launcher;
        using Mode = UrlLauncher::Mode;
        QCOMPARE(
            launched,
            (QList<std::pair<QUrl, Mode>>{
                {QUrl(QStringLiteral("https://site.test/privacy.html")), Mode::PlatformDefault},
                {QUrl(QStringLiteral("https://site.test/terms.html")), Mode::PlatformDefault},
                {QUrl(QStringLiteral("https://site.test/vesk/anonymous.html")), Mode::ExternalApplication}}));
    }

    void labelsFollowTheLanguage() {
        screen->state()->isChinese = true;
        screen->state()->update();
        // The texts are read with no event loop run in between, so update() has to relabel the
        // widgets before it returns, including the code field that is hidden in step 1.
        QCOMPARE(find<QLabel>("signInTitle")->text(), QStringLiteral("登录/注册"));
        QCOMPARE(getCode()->text(), QStringLiteral("获取验证码"));
        QCOMPARE(emailField()->placeholderText(), QStringLiteral("请输入邮箱"));
        QCOMPARE(codeField()->placeholderText(), QStringLiteral("输入验证码"));
        QCOMPARE(find<QPushButton>("anonymousAccountButton")->text(), QStringLiteral("需要匿名账户？"));
        QCOMPARE(find<QPushButton>("privacyButton")->text(), QStringLiteral("隐私"));
        QCOMPARE(find<QPushButton>("termsButton")->text(), QStringLiteral("条款"));
    }
};

QTEST_MAIN(TestSignInScreen)
#include "tst_signin_screen.moc"
