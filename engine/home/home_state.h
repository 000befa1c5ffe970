// The app-wide state of a signed-in run: the account, the chat list, the message pipeline, the
// selected chat and the settings flags. It lives as long as the home screen and runs the start-up
// sequence.
#pragma once

#include "model/chat_row.h"
#include "transfer/media_lookups.h"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcorotask.h>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace vesk {

class ChatListModel;
class MessageSync;
class MessageToasts;

// The settings flags that the home screen reads at start and again after the settings screen.
struct HomeSettings {
    bool markdown = false;
    bool originalImage = false;
    bool localNotification = false;
    bool operator==(const HomeSettings&) const = default;
};

class HomeState : public QObject {
    Q_OBJECT
public:
    explicit HomeState(QObject* parent = nullptr);
    ~HomeState() override;

    bool isChinese() const { return chinese_; }
    const std::optional<AccountRow>& account() const { return account_; }
    std::optional<QString> token() const;
    // Signs the state in without the start-up sequence (the sign-in loop, tests).
    void setAccount(AccountRow account);

    ChatListModel* chats() const { return chats_; }
    MessageSync* sync() const { return sync_; }
    MessageToasts* toasts() const { return toasts_; }
    // The node link is down or still bringing the newest pages.
    bool updating() const;
    // The splash covers the screen until the first connect has settled.
    bool loading() const;

    const std::optional<QString>& selectedChatUuid() const { return selectedChatUuid_; }
    void setSelectedChatUuid(std::optional<QString> chatUuid);

    const QString& dataDir() const { return dataDir_; }
    void setDataDir(QString dataDir);
    const HomeSettings& settings() const { return settings_; }
    void setSettings(HomeSettings settings);
    std::shared_ptr<ChatAvatarCache> chatAvatarCache() const { return chatAvatarCache_; }

    // Where dialogs of background work open; the home screen's widget.
    QWidget* context() const { return context_; }
    void setContext(QWidget* context);
    // Shows the sign-in screen and completes when it is popped. Set by the home screen.
    void setSignInPage(std::function<QCoro::Task<void>()> push) { pushSignInScreen_ = std::move(push); }
    // The pause between closing the start-up error dialog and the next run.
    void setRetryDelay(std::chrono::milliseconds delay) { retryDelay_ = delay; }
    // The pause between a node link failure or close and the next connect.
    void setReconnectDelay(std::chrono::milliseconds delay);

    // Starts the start-up sequence without waiting for it.
    void initHomeScreen();
    // Ends the run's state: the pipeline stops for good, then the database closes. Runs once.
    QCoro::Task<void> homeTeardown();
    bool tornDownStarted() const { return teardownStarted_; }

    QCoro::Task<void> runStartup();
    QCoro::Task<void> retryStartup(std::exception_ptr error);

    // Counts start-up runs; tests watch it.
    int startupRuns() const { return startupRuns_; }

signals:
    // The account, the connection, the selection or the settings changed.
    void changed();
    void startupFinished();
    void tornDown();

private:
    QCoro::Task<void> startupSteps();

    bool chinese_ = false;
    std::optional<AccountRow> account_;
    ChatListModel* chats_;
    MessageSync* sync_;
    MessageToasts* toasts_;
    std::optional<QString> selectedChatUuid_;
    QString dataDir_;
    HomeSettings settings_;
    std::shared_ptr<ChatAvatarCache> chatAvatarCache_ = std::make_shared<ChatAvatarCache>();
    QPointer<QWidget> context_;
    std::function<QCoro::Task<void>()> pushSignInScreen_;
    std::chrono::milliseconds retryDelay_{3000};
    bool teardownStarted_ = false;
    int startupRuns_ = 0;
};

} // namespace vesk
