/*
 * Builds the chat list, the message pipeline and the toasts, then takes them through start-up and
 * teardown. runStartup awaits startupSteps, which goes from the data directory and database
 * through sign-in, settings and chats to the clock check; only when that succeeds is the node
 * connected. A failure leads to retryStartup, which shows the error, waits and starts a new run.
 * Coroutines here can outlive the object, so they hold a QPointer to it and test it after an await
 * before touching members. teardownStarted_ is the shared flag that ends the retries.
 */
#include "home_state.h"

#include "api/api_client.h"
#include "app/session_end.h"
#include "chat_list_model.h"
#include "core/clock.h"
#include "core/failure.h"
#include "core/platform.h"
#include "core/post_frame.h"
#include "core/quit_barrier.h"
#include "notify/push.h"
#include "store/app_data_dir.h"
#include "store/database.h"
#include "store/migrations.h"
#include "store/queries.h"
#include "sync/message_sync.h"
#include "ui/error_display.h"

#include <qcorotimer.h>
#include <QGuiApplication>

namespace vesk {

namespace {

// In seconds, in either direction; a difference of exactly 45 still passes.
constexpr qint64 kMaxClockSkew = 45;

} // namespace

// sync_ is built on *chats_, so chats_ must stay declared before sync_ in the class: members are
// initialised in the order of their declaration.
HomeState::HomeState(QObject* parent)
    : QObject(parent), chinese_(isChineseLocale()), chats_(new ChatListModel(this)),
      sync_(new MessageSync(*chats_, this)), toasts_(new MessageToasts(this)) {
    sync_->setLanguageChinese(chinese_);
    connect(sync_, &MessagePipeline::updatingChanged, this, &HomeState::changed);
    connect(sync_, &MessageSync::settledChanged, this, &HomeState::changed);
    connect(sync_, &MessageSync::frameHandled, this, [this] {
        QPointer<HomeState> self(this);
        // The lambda captures nothing and takes self as a parameter, because parameters are copied
        // into the coroutine frame, while captures would be gone with the lambda object at the
        // first suspension.
        [](QPointer<HomeState> self) -> QCoro::Task<void> {
            try {
                co_await self->toasts_->frameHandled();
            } catch (...) {
                if (self)
                    reportErrorLater(self->context_, QStringLiteral("5:"), std::current_exception());
            }
        }(self);
    });
    connect(&QuitBarrier::instance(), &QuitBarrier::closing, this, [this] { homeTeardown(); });
    // Signing out deletes the database: the node socket, start-up retries and the open chat stop for
    // good before it goes.
    connect(&SessionEnd::instance(), &SessionEnd::ending, this, [this] {
        // A start-up step already under way is not cancelled, but runStartup drops its outcome
        // once this flag is set. A later homeTeardown returns at once for the same reason.
        teardownStarted_ = true;
        sync_->shutDown();
        setSelectedChatUuid(std::nullopt);
    });
}

HomeState::~HomeState() {
    // The home screen can go without a teardown (a test, a failed start): the pipeline still stops.
    sync_->shutDown();
}

std::optional<QString> HomeState::token() const {
    return account_ ? std::optional<QString>(account_->token) : std::nullopt;
}

void HomeState::setAccount(AccountRow account) {
    // The pipeline reads token and device before the next line moves the account away.
    sync_->setAccount(account.token, account.device);
    account_ = std::move(account);
    emit changed();
}

bool HomeState::updating() const {
    return sync_->updating();
}

bool HomeState::loading() const {
    return !sync_->settled();
}

void HomeState::setSelectedChatUuid(std::optional<QString> chatUuid) {
    if (selectedChatUuid_ == chatUuid)
        return;
    selectedChatUuid_ = std::move(chatUuid);
    emit changed();
}

void HomeState::setDataDir(QString dataDir) {
    dataDir_ = std::move(dataDir);
    sync_->setDataDir(dataDir_);
}

void HomeState::setSettings(HomeSettings settings) {
    if (settings_ == settings)
        return;
    settings_ = settings;
    emit changed();
}

void HomeState::setContext(QWidget* context) {
    context_ = context;
    sync_->setReportContext(context);
    toasts_->setReportContext(context);
}

void HomeState::setReconnectDelay(std::chrono::milliseconds delay) {
    sync_->setReconnectDelay(delay);
}

void HomeState::initHomeScreen() {
    if (qGuiApp)
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, toasts_,
                [this](Qt::ApplicationState state) { toasts_->onAppLifecycleChanged(state); });
    // The task is not awaited: it runs up to its first suspension and goes on from the event loop.
    runStartup();
}

QCoro::Task<void> HomeState::startupSteps() {
    // Every step may outlive the state: the home screen can go while one is awaited.
    QPointer<HomeState> self(this);
    const QString dataDir = co_await appDataDir();
    if (!self)
        co_return;
    setDataDir(dataDir);
    // A retry can find the database still open from the run before, and then goes straight to the
    // migrations.
    if (!appDatabase() || !appDatabase()->isOpen())
        co_await openDatabase();
    if (!self)
        co_return;
    co_await runMigrations(*appDatabase());
    if (!self)
        co_return;

    std::optional<AccountRow> account;
    // The account is read again each time the sign-in screen is popped, so leaving that screen
    // without signing in shows it again.
    for (;;) {
        account = co_await loadAuth();
        if (!self)
            co_return;
        if (account)
            break;
        if (!pushSignInScreen_)
            throw Failure(QStringLiteral("Nobody is signed in"));
        co_await pushSignInScreen_();
        if (!self)
            co_return;
    }
    setAccount(*account);

    const QueryItems withToken{{QStringLiteral("Token"), account->token}};
    // The reply is not used; the request matters only because an exception from it ends this run.
    co_await apiGet(QStringLiteral("Auth"), withToken);
    if (!self)
        co_return;

    // The flags are collected in a local, so one check of self after the three reads is enough.
    // Any value other than "true" leaves a flag off.
    HomeSettings settings;
    settings.markdown = co_await getSetting(QStringLiteral("markdown")) == QStringLiteral("true");
    settings.originalImage = co_await getSetting(QStringLiteral("original_image")) == QStringLiteral("true");
    settings.localNotification =
        co_await getSetting(QStringLiteral("local notification")) == QStringLiteral("true");
    if (!self)
        co_return;
    setSettings(settings);

    QList<ChatRow> chatList = co_await loadChatList();
    if (!self)
        co_return;
    // The list is filled before runStartup connects the node, so that the pipeline has the chats
    // when frames arrive.
    chats_->assign(std::move(chatList));

    const QString body = co_await apiGet(QStringLiteral("Time"), withToken);
    if (!self)
        co_return;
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
    // The exception is carried out of the handler, so that self and the teardown flag are checked
    // before anything is done with it.
    std::exception_ptr failure;
    try {
        co_await startupSteps();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || teardownStarted_)
        co_return;
    if (failure) {
        // The callback runs later, when the state may be gone or a teardown may have begun, so
        // both are checked again.
        runAfterFrame([self, failure] {
            if (self && !self->teardownStarted_)
                self->retryStartup(failure);
        });
        co_return;
    }

    toasts_->init();
    // A failed connect is only reported: it does not repeat the start-up, and startupFinished is
    // still emitted.
    try {
        co_await sync_->connectNode();
    } catch (...) {
        if (self)
            reportErrorLater(context_, QStringLiteral("connect: "), std::current_exception());
    }
    if (self)
        emit startupFinished();
}

// Together with runStartup this forms a loop without a limit on attempts. The pause starts only
// after the dialog has closed, so errors do not pile up dialogs.
QCoro::Task<void> HomeState::retryStartup(std::exception_ptr error) {
    QPointer<HomeState> self(this);
    co_await showErrorDialog(context_, QStringLiteral("init: ") + errorText(error), errorKind(error));
    if (!self)
        co_return;
    co_await QCoro::sleepFor(retryDelay_);
    if (self && !teardownStarted_)
        runStartup();
}

QCoro::Task<void> HomeState::homeTeardown() {
    if (teardownStarted_)
        co_return;
    // Set before the first await, so a second call returns at once, without waiting for the
    // database to close.
    teardownStarted_ = true;
    QPointer<HomeState> self(this);
    QuitBarrier::instance().hold(this);
    sync_->shutDown();
    // Closing the database is the run's own business: it goes on when the state is gone.
    co_await closeDatabase();
    QuitBarrier::instance().release(self);
    if (self)
        emit tornDown();
}

} // namespace vesk
