// The home screen's state and the app-wide state holder: the signed-in account, the node socket,
// the chat list, the selected chat, the settings flags and the home event stream. It lives for
// the whole run and runs the start-up sequence.
#pragma once

#include "home_event.h"
#include "model/chat_row.h"
#include "model/message_record.h"
#include "transfer/media_lookups.h"

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <qcorotask.h>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QWebSocket;
class QWidget;

namespace vesk {

class HomeState : public QObject {
    Q_OBJECT
public:
    explicit HomeState(QObject* parent = nullptr);
    ~HomeState() override;

    bool isChinese = false;
    std::optional<QString> email;
    std::optional<QString> token;
    std::optional<QString> device;
    bool updating = true;
    QList<ChatRow> chatList;
    QPointer<QWebSocket> nodeSocket;
    std::optional<QString> selectedChatUuid;
    QString dataDir;
    bool markdownEnabled = false;
    bool originalImageEnabled = false;
    bool localNotificationEnabled = false;
    bool loading = true;
    QObject* localNotifier = nullptr;
    bool inForeground = true;
    int lastNotificationId = 0;
    QHash<QString, ChatAvatarCacheEntry> chatAvatarCache;

    // Where dialogs of background work open; the home screen's widget.
    QPointer<QWidget> context;
    // Shows the sign-in screen and completes when it is popped. Set by the home screen.
    std::function<QCoro::Task<void>()> pushSignInScreen;
    // The pause between closing the start-up error dialog and the next run.
    std::chrono::milliseconds retryDelay{3000};
    // The pause between a node socket failure or close and the next connect.
    std::chrono::milliseconds reconnectDelay{3000};

    // Starts the start-up sequence without waiting for it.
    void initHomeScreen();
    // Schedules the teardown after a zero delay.
    void disposeHomeScreen();

    QCoro::Task<void> runStartup();
    QCoro::Task<void> retryStartup(std::exception_ptr error);
    QCoro::Task<void> homeTeardown();

    // Marks a change of the state that the screen redraws.
    void stateUpdated() { emit changed(); }
    // Publishes an event on the home event stream. Once the stream is closed the event is refused:
    // false, and a report with "smtc:".
    bool publishHomeEvent(const HomeEvent& event);

    // The send callback of a conversation: seals the record into a frame for the chat and writes it
    // to the node socket, when there is one. A frame over kMaxFrameLength characters fails with a
    // message in the screen's language and nothing is written.
    QCoro::Task<void> sendFrame(ChatRow chat, MessageRecord record);
    // Shows the record as the newest message of the chat at the index and moves it to the front.
    void updateChatPreview(qsizetype index, const MessageRecord& record);
    bool homeEventsClosed() const { return homeEventsClosed_; }

    // Counts start-up runs; tests watch it.
    int startupRuns() const { return startupRuns_; }

signals:
    void changed();
    void homeEvent(const vesk::HomeEvent& event);
    void startupFinished();
    void tornDown();

private:
    QCoro::Task<void> startupSteps();

    bool homeEventsClosed_ = false;
    int startupRuns_ = 0;
};

// The one home state of the run, once the home screen exists.
HomeState* homeState();

} // namespace vesk
