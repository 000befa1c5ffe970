// The screen at "/": the chat list beside the open chat, under the start-up splash.
#pragma once

#include <optional>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "home/home_state.h"

class QMenu;
class QVBoxLayout;

namespace vesk {

class ChatAvatarImages;
class ChatListView;
class HomeAppBar;
class HomeDrawer;
class HomeScreenState;
class SplashOverlay;
struct ChatRow;

class HomeScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int ChatListWidth = 300;

    // runsStartup false leaves start-up to the caller (tests that fill the state themselves).
    explicit HomeScreen(QWidget* parent = nullptr, bool runsStartup = true);
    ~HomeScreen() override;

    HomeState* state() const { return state_; }
    HomeScreenState* screenState() const { return screenState_; }

    HomeAppBar* appBar() const { return appBar_; }
    HomeDrawer* drawer() const { return drawer_; }
    QMenu* addChatMenu() const { return addChatMenu_; }
    QMenu* chatActionsMenu() const { return chatActionsMenu_; }
    // The splash while it covers the screen; null once the node socket has first connected.
    SplashOverlay* splash() const { return splash_; }
    // The chat pane of the selected chat, or null when none is selected.
    QWidget* chatPane() const { return paneKey_ ? pane_.data() : nullptr; }
    ChatListView* chatList() const { return chatList_; }
    ChatAvatarImages* chatAvatars() const { return avatars_; }

    // Opens the menu under its button, or closes it when it is open.
    void toggleMenu(QMenu* menu, QWidget* anchor);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildMenus();
    void applyMenuLabels();
    void redraw();
    // The title and the pane follow the selected chat's row; the list follows the model itself.
    void syncSelection();
    void syncPane();
    QWidget* buildChatPane(const ChatRow& row);

    HomeState* state_;
    HomeScreenState* screenState_;
    bool runsStartup_;
    bool started_ = false;

    HomeAppBar* appBar_;
    ChatAvatarImages* avatars_;
    ChatListView* chatList_;
    QWidget* paneHost_;
    QVBoxLayout* paneLayout_;
    QPointer<QWidget> pane_;
    // The ChatUUID the pane was built for; none for the empty pane.
    std::optional<QString> paneKey_;
    bool paneBuilt_ = false;
    HomeDrawer* drawer_;
    QMenu* addChatMenu_ = nullptr;
    QMenu* chatActionsMenu_ = nullptr;
    std::optional<bool> menuLabelsChinese_;
    SplashOverlay* splash_;
};

} // namespace vesk
