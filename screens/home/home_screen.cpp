/*
 * Lays out the app bar, the chat list and the pane of the selected chat, and keeps them in step
 * with the home state. Clicks and menu items go to HomeScreenState, which changes the selection or
 * the list; signals from the home state and the list model then lead to redraw and syncSelection,
 * which read the selection afresh. The pane is replaced only when the selected chat differs from
 * the one it was built for. Start-up waits for the first show, and the destructor tells the home
 * state that its screen is going.
 */
#include "home_screen.h"

#include "chat_list_view.h"
#include "core/failure.h"
#include "core/platform.h"
#include "core/quit_barrier.h"
#include "home/chat_list_model.h"
#include "home_app_bar.h"
#include "home_drawer.h"
#include "home_icons.h"
#include "home_screen_state.h"
#include "screens/signin/signin_screen.h"
#include "shimmer_text.h"
#include "ui/error_display.h"
#include "ui/navigator.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

namespace vesk {

namespace {

// The sign-in screen as a page over the home screen, until it is popped.
QCoro::Task<void> pushSignInScreenOver(QPointer<QWidget> home) {
    // The QPointer turns null once the screen is destroyed, so a dead home and a home without a
    // navigator end in the same failure.
    Navigator* navigator = home ? Navigator::of(home) : nullptr;
    if (!navigator)
        throw Failure(QStringLiteral("The sign-in screen has no window to open in"));
    co_await navigator->push(new SignInScreen());
}

// A page of the home's menus and drawer, pushed over the home until it pops with its result.
QCoro::Task<QVariant> pushPageOver(QPointer<QWidget> home, QWidget* page) {
    Navigator* navigator = home ? Navigator::of(home) : nullptr;
    if (!navigator) {
        // The navigator has not taken the page yet and the caller gets only the exception, so the
        // page must be deleted here or it would leak.
        delete page;
        throw Failure(QStringLiteral("The page has no window to open in"));
    }
    co_return co_await navigator->push(page);
}

// The column of chats, with a thin grey line along its right edge.
class ChatListPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0x9E, 0x9E, 0x9E), 0.3));
        // A pen is centred on its path, so half its 0.3 width is kept inside the edge. In a panel
        // 300 wide, x is 299.85 and the line covers 299.7 to 300; drawn at x = 300, half of it
        // would be clipped.
        const qreal x = width() - 0.15;
        p.drawLine(QPointF(x, 0), QPointF(x, height()));
    }
};

// Until the conversation screen is part of the build, the pane says which chat is open.
QWidget* chatNamePane(const ChatRow& row) {
    auto* pane = new QWidget;
    pane->setObjectName(QStringLiteral("chatPanePlaceholder"));
    // A chat's name comes from its members: plain text, never markup.
    auto* name = new QLabel(pane);
    name->setTextFormat(Qt::PlainText);
    name->setText(row.chatName);
    name->setObjectName(QStringLiteral("chatPaneName"));
    name->setAlignment(Qt::AlignCenter);
    name->setWordWrap(true);
    QFont font = name->font();
    font.setPixelSize(16);
    name->setFont(font);
    // The theme's muted text colour, which follows a theme switch.
    name->setForegroundRole(QPalette::PlaceholderText);
    auto* layout = new QVBoxLayout(pane);
    layout->addWidget(name);
    return pane;
}

} // namespace

HomeScreen::HomeScreen(QWidget* parent, bool runsStartup)
    : QWidget(parent), state_(new HomeState(this)), runsStartup_(runsStartup) {
    setObjectName(QStringLiteral("homeScreen"));
    state_->setContext(this);
    state_->setSignInPage([this] { return pushSignInScreenOver(this); });

    // The avatar images, the menu labels and the pane all reach into this object, so it has to
    // exist before any of them is made.
    screenState_ =
        new HomeScreenState(state_, defaultHomePages(), HomeServices::engineDefaults(state_), this);
    // Until this is set, HomeScreenState deletes each page it is asked to show and completes with
    // no result.
    screenState_->pushPage = [this](QWidget* page) { return pushPageOver(this, page); };

    appBar_ = new HomeAppBar(this);

    auto* listPanel = new ChatListPanel(this);
    listPanel->setObjectName(QStringLiteral("chatListPanel"));
    listPanel->setFixedWidth(ChatListWidth);
    // This passes the address of the function held in screenState_, not a copy of it.
    avatars_ = new ChatAvatarImages(&screenState_->services.chatAvatar, this);
    avatars_->setReportContext(this);
    chatList_ = new ChatListView(state_->chats(), avatars_, listPanel);
    chatList_->setObjectName(QStringLiteral("chatList"));
    chatList_->setChinese(state_->isChinese());
    auto* listLayout = new QVBoxLayout(listPanel);
    // Children paint over their parent, so the list leaves the last pixel column free for the line
    // that ChatListPanel draws there.
    listLayout->setContentsMargins(0, 0, 1, 0);
    listLayout->addWidget(chatList_);

    paneHost_ = new QWidget(this);
    paneHost_->setObjectName(QStringLiteral("chatPaneHost"));
    paneLayout_ = new QVBoxLayout(paneHost_);
    paneLayout_->setContentsMargins(0, 0, 0, 0);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(listPanel);
    // The stretch gives the pane all the width that the fixed list leaves: a screen 1000 wide has
    // 700 for the pane.
    row->addWidget(paneHost_, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(appBar_);
    layout->addLayout(row, 1);

    // The drawer and the splash lie over the other widgets and belong to no layout, so resizeEvent
    // has to size them. The drawer must exist before buildMenus, which ends by setting the
    // drawer's labels too.
    drawer_ = new HomeDrawer(this);
    buildMenus();
    splash_ = new SplashOverlay(state_->isChinese(), this);

    connect(appBar_->drawerButton(), &QToolButton::clicked, drawer_, &HomeDrawer::open);
    connect(appBar_->addChatButton(), &QToolButton::clicked, this,
            [this] { toggleMenu(addChatMenu_, appBar_->addChatButton()); });
    connect(appBar_->searchButton(), &QToolButton::clicked, this, [this] { screenState_->openSearch(); });
    connect(appBar_->chatActionsButton(), &QToolButton::clicked, this,
            [this] { toggleMenu(chatActionsMenu_, appBar_->chatActionsButton()); });
    // The drawer stays open under the pages it opens.
    connect(drawer_, &HomeDrawer::websiteClicked, this, [this] { screenState_->openProductPage(); });
    connect(drawer_, &HomeDrawer::settingsClicked, this, [this] { screenState_->openSettings(); });
    connect(drawer_, &HomeDrawer::chatsClicked, this, [this] { screenState_->openChatsBackup(); });
    connect(drawer_, &HomeDrawer::aboutClicked, this, [this] { screenState_->openAbout(); });

    connect(state_, &HomeState::changed, this, &HomeScreen::redraw);
    connect(chatList_, &ChatListView::chatChosen, this,
            [this](const ChatRow& row) { screenState_->selectChat(row); });
    // A change to the model can add, rename or remove the selected chat's row, so each of these
    // signals has the title and the pane checked again.
    ChatListModel* chats = state_->chats();
    connect(chats, &ChatListModel::rowsInserted, this, &HomeScreen::syncSelection);
    connect(chats, &ChatListModel::rowsRemoved, this, &HomeScreen::syncSelection);
    connect(chats, &ChatListModel::dataChanged, this, &HomeScreen::syncSelection);
    connect(chats, &ChatListModel::modelReset, this, &HomeScreen::syncSelection);
    // A direct delete runs the pane's destructor within this signal, where deleteLater would wait
    // for the event loop. pane_ turns null by itself, while paneKey_ and paneBuilt_ keep their
    // values, and that is what stops syncPane from building a new pane.
    connect(&QuitBarrier::instance(), &QuitBarrier::quitting, this, [this] {
        // The conversation's teardown saves its draft before the store closes; the pane is not
        // built again for the same selection.
        if (pane_)
            delete pane_.data();
    });
    connect(screenState_, &HomeScreenState::chatAvatarForgotten, this, [this](const QString& chatUuid) {
        // The image must be dropped before the row is repainted, or the old one could be drawn
        // again. The index is invalid when the list has no row for the chat, and then there is
        // nothing to repaint.
        avatars_->forget(chatUuid);
        const QModelIndex index = chatList_->indexOfChat(chatUuid);
        if (index.isValid())
            chatList_->update(index);
    });
    // The first fill is done by hand, as the signals connected above report only later changes. It
    // also builds the first pane, which is the empty one when no chat is selected.
    redraw();
}

HomeScreen::~HomeScreen() {
    // state_ is a child of this widget, and children are deleted only in the base destructor, so
    // it is still alive here.
    state_->homeTeardown();
}

void HomeScreen::buildMenus() {
    addChatMenu_ = new QMenu(this);
    addChatMenu_->setObjectName(QStringLiteral("addChatMenu"));
    chatActionsMenu_ = new QMenu(this);
    chatActionsMenu_->setObjectName(QStringLiteral("chatActionsMenu"));
    for (QMenu* menu : {addChatMenu_, chatActionsMenu_}) {
        // A click on the menu's own button while it is open only closes it.
        menu->setAttribute(Qt::WA_NoMouseReplay);
    }
    // A triggered item has closed its menu before its action runs.
    auto item = [this](QMenu* menu, const char* name, auto action) {
        // The action starts without text. Its object name is the key by which applyMenuLabels
        // finds its label and toggleMenu its icon, so a renamed item must be renamed in those
        // places too.
        QAction* added = menu->addAction(QString());
        added->setObjectName(QString::fromLatin1(name));
        connect(added, &QAction::triggered, this, action);
        return added;
    };
    item(addChatMenu_, "createChatItem", [this] { screenState_->openCreateChat(); });
    item(addChatMenu_, "addChatItem", [this] { screenState_->openAddChat(); });
    item(addChatMenu_, "joinChatItem", [this] { screenState_->openJoinChat(); });
    item(chatActionsMenu_, "videoChatItem", [this] { screenState_->joinVideoChatFromHome(); });
    chatActionsMenu_->addSeparator();
    item(chatActionsMenu_, "editChatItem", [this] { screenState_->openEditChat(); });
    item(chatActionsMenu_, "addDevicesItem", [this] { screenState_->openAddDevices(); });
    chatActionsMenu_->addSeparator();
    item(chatActionsMenu_, "membersItem", [this] { screenState_->openMembers(); });
    item(chatActionsMenu_, "inviteItem", [this] { screenState_->openInvite(); });
    // This comes after the last item is added: with the language unchanged, later calls return
    // early and would leave a newer item blank.
    applyMenuLabels();
}

void HomeScreen::applyMenuLabels() {
    // The optional starts empty and an empty optional equals neither true nor false, so the first
    // call sets the labels whatever the language is. After that only a change of language gets
    // past this test.
    if (menuLabelsChinese_ == state_->isChinese())
        return;
    menuLabelsChinese_ = state_->isChinese();
    const auto label = [this](const char* name, const char* english, const char* chinese) {
        for (QMenu* menu : {addChatMenu_, chatActionsMenu_})
            for (QAction* action : menu->actions())
                if (action->objectName() == QLatin1String(name))
                    action->setText(screenState_->label(english, chinese));
    };
    label("createChatItem", "Create Chat", "创建 Chat");
    label("addChatItem", "Add Chat from Your Other Devices", "添加自己其他设备上的 Chat");
    label("joinChatItem", "Join Other's Chat", "加入别人的 Chat");
    label("videoChatItem", "Video Chat", "视频聊天");
    label("editChatItem", "Edit Chat", "修改 Chat");
    label("addDevicesItem", "Add to Your Other Devices", "添加到自己的其他设备");
    label("membersItem", "Members", "成员列表");
    label("inviteItem", "Invite Friends", "邀请好友");
    drawer_->setLabels(state_->isChinese());
}

void HomeScreen::toggleMenu(QMenu* menu, QWidget* anchor) {
    if (menu->isVisible()) {
        menu->close();
        return;
    }
    // Icons follow the theme of the moment.
    const QColor color = palette().color(QPalette::Text);
    static const QHash<QString, Glyph> glyphs{
        {QStringLiteral("createChatItem"), Glyph::AddCircleOutline},
        {QStringLiteral("addChatItem"), Glyph::Devices},
        {QStringLiteral("joinChatItem"), Glyph::GroupAdd},
        {QStringLiteral("videoChatItem"), Glyph::VideoChat},
        {QStringLiteral("editChatItem"), Glyph::Edit},
        {QStringLiteral("addDevicesItem"), Glyph::Devices},
        {QStringLiteral("membersItem"), Glyph::Group},
        {QStringLiteral("inviteItem"), Glyph::GroupAdd},
    };
    // Separators are in the list of actions as well; their names are not in the table, so they get
    // no icon. The icons are set before the size is asked for below, so that the hint takes them
    // into account.
    for (QAction* action : menu->actions())
        if (glyphs.contains(action->objectName()))
            action->setIcon(glyphIcon(glyphs.value(action->objectName()), color));
    // The menu's right edge is lined up with the button's and its top with the button's bottom.
    // For a button 40 wide and a menu 200 wide, x is 40 - 200 = -160 from the button's left side.
    const QSize size = menu->sizeHint();
    menu->popup(anchor->mapToGlobal(QPoint(anchor->width() - size.width(), anchor->height())));
}

void HomeScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget gets a show event each time it is shown again, so the flag keeps start-up to a
    // single run. It is set even when runsStartup_ is false.
    if (!started_) {
        started_ = true;
        if (runsStartup_)
            state_->initHomeScreen();
    }
}

void HomeScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (drawer_->isOpen())
        drawer_->setGeometry(rect());
    if (splash_)
        splash_->setGeometry(rect());
}

void HomeScreen::redraw() {
    applyMenuLabels();
    // The splash goes when the node socket first connects and never comes back.
    if (splash_ && !state_->loading()) {
        // The splash stays alive until control is back in the event loop, but splash_ is a plain
        // pointer and is cleared at once, so that resizeEvent and splash() no longer reach it.
        splash_->hide();
        splash_->deleteLater();
        splash_ = nullptr;
    }
    if (splash_) {
        splash_->setGeometry(rect());
        splash_->raise();
    }

    const std::optional<AccountRow>& account = state_->account();
    drawer_->setAccount(account ? std::optional<QString>(account->email) : std::nullopt, !reviewMode());
    syncSelection();
}

void HomeScreen::syncSelection() {
    // The pointer is used only within this call. It can be null while a ChatUUID is still
    // selected, if the list has no such row, and the screen then looks as it does with no
    // selection.
    const ChatRow* selected = screenState_->selectedChatRow();
    appBar_->showChat(selected ? std::optional<QString>(selected->chatName) : std::nullopt,
                      state_->updating());
    // The items of this menu act on the selected chat, so an open menu must not outlast the
    // selection.
    if (!selected)
        chatActionsMenu_->close();
    syncPane();
}

QWidget* HomeScreen::buildChatPane(const ChatRow& row) {
    // An empty factory and a factory that returns null both fall back to the pane with the chat's
    // name.
    if (screenState_->pages.chatPane)
        if (QWidget* pane = screenState_->pages.chatPane(screenState_->chatPaneArgs(row)))
            return pane;
    return chatNamePane(row);
}

void HomeScreen::syncPane() {
    const ChatRow* selected = screenState_->selectedChatRow();
    // paneBuilt_ tells "nothing built yet" from "built for no selection", as the key is empty in
    // both. At first the empty pane is built; choosing chat A changes the key and replaces it;
    // renaming A leaves the key equal, and the pane stays.
    const std::optional<QString> key = selected ? std::optional<QString>(selected->chatUuid) : std::nullopt;
    // The pane is keyed by the chat: the same selection keeps its conversation as it is.
    if (paneBuilt_ && key == paneKey_)
        return;
    if (pane_) {
        // The old pane may be the one whose callback led here, so it goes after this event.
        paneLayout_->removeWidget(pane_);
        pane_->hide();
        pane_->deleteLater();
    }
    // The key is stored before the pane is built, so if building it leads back here for the same
    // chat, the call returns early.
    paneKey_ = key;
    paneBuilt_ = true;
    pane_ = selected ? buildChatPane(*selected) : new QWidget;
    if (!selected)
        pane_->setObjectName(QStringLiteral("emptyChatPane"));
    pane_->setParent(paneHost_);
    paneLayout_->addWidget(pane_);
    // Changing a widget's parent hides it, so it has to be shown explicitly.
    pane_->show();
}

} // namespace vesk
