#include "home_state.h"

#include "api/api_client.h"
#include "core/clock.h"
#include "core/failure.h"
#include "core/platform.h"
#include "core/post_frame.h"
#include "notify/push.h"
#include "store/app_data_dir.h"
#include "store/database.h"
#include "store/migrations.h"
#include "store/queries.h"
#include "sync/node_socket.h"
#include "ui/error_display.h"

#include <qcorotimer.h>
#include <QGuiApplication>
#include <QTimer>
#include <QWebSocket>

namespace vesk {

namespace {

constexpr qint64 kMaxClockSkew = 45;

HomeState*& currentHome() {
    static HomeState* home = nullptr;
    return home;
}

} // namespace

HomeState* homeState() {
    return currentHome();
}

HomeState::HomeState(QObject* parent) : QObject(parent), isChinese(isChineseLocale()) {
    currentHome() = this;
}

HomeState::~HomeState() {
    if (currentHome() == this)
        currentHome() = nullptr;
}

void HomeState::initHomeScreen() {
    if (qGuiApp)
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) { onAppLifecycleChanged(*this, state); });
    runStartup();
}

void HomeState::disposeHomeScreen() {
    QTimer::singleShot(0, this, [this] { homeTeardown(); });
    if (qGuiApp)
        disconnect(qGuiApp, &QGuiApplication::applicationStateChanged, this, nullptr);
}

bool HomeState::publishHomeEvent(const HomeEvent& event) {
    if (homeEventsClosed_) {
        reportErrorLater(context, QStringLiteral("smtc:"), QStringLiteral("The home event stream is closed"));
        return false;
    }
    emit homeEvent(event);
    return true;
}

QCoro::Task<void> HomeState::startupSteps() {
    dataDir = co_await appDataDir();
    if (!appDatabase() || !appDatabase()->isOpen())
        co_await openDatabase();
    co_await runMigrations(*appDatabase());

    std::optional<AccountRow> account;
    for (;;) {
        account = co_await loadAuth();
        if (account)
            break;
        if (!pushSignInScreen)
            throw Failure(QStringLiteral("Nobody is signed in"));
        co_await pushSignInScreen();
    }
    email = account->email;
    token = account->token;
    device = account->device;

    const QueryItems withToken{{QStringLiteral("Token"), *token}};
    co_await apiGet(QStringLiteral("Auth"), withToken);

    if (co_await getSetting(QStringLiteral("markdown")) == QStringLiteral("true"))
        markdownEnabled = true;
    if (co_await getSetting(QStringLiteral("original_image")) == QStringLiteral("true"))
        originalImageEnabled = true;
    if (co_await getSetting(QStringLiteral("local notification")) == QStringLiteral("true"))
        localNotificationEnabled = true;

    chatList = co_await loadChatList();
    stateUpdated();

    const QString body = co_await apiGet(QStringLiteral("Time"), withToken);
    bool isNumber = false;
    const qint64 serverTime = body.toLongLong(&isNumber);
    if (!isNumber)
        throw Failure(QStringLiteral("Invalid server time: %1").arg(body.left(64)), FailureKind::Decoding);
    if (std::llabs(nowSeconds() - serverTime) > kMaxClockSkew)
        throw Failure(QStringLiteral("Your system time error exceeds 45 seconds."), FailureKind::Validation);
}

QCoro::Task<void> HomeState::runStartup() {
    ++startupRuns_;
    QPointer<HomeState> self(this);
    std::exception_ptr failure;
    try {
        co_await startupSteps();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        runAfterFrame([self, failure] {
            if (self)
                self->retryStartup(failure);
        });
        co_return;
    }

    initPush(*this);
    try {
        co_await connectNodeSocket(*this);
    } catch (...) {
        if (self)
            reportErrorLater(context, QStringLiteral("connect: "), std::current_exception());
    }
    if (self)
        emit startupFinished();
}

QCoro::Task<void> HomeState::retryStartup(std::exception_ptr error) {
    QPointer<HomeState> self(this);
    co_await showErrorDialog(context, QStringLiteral("init: ") + errorText(error), errorKind(error));
    if (!self)
        co_return;
    co_await QCoro::sleepFor(retryDelay);
    if (self)
        runStartup();
}

QCoro::Task<void> HomeState::homeTeardown() {
    homeEventsClosed_ = true;
    if (nodeSocket) {
        QPointer<QWebSocket> socket = nodeSocket;
        socket->close();
    }
    co_await closeDatabase();
    emit tornDown();
}

} // namespace vesk
