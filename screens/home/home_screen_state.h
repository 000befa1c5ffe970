// The home screen's logic over the app-wide state: the selection, the chat list's changes, the
// callbacks handed to each chat pane and the actions of the menus and the drawer. Every change of
// the list or the selection ends in a state update of the home state.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>
#include <QWidget>

#include "home/home_state.h"
#include "home_pages.h"

#include <functional>
#include <qcorotask.h>

namespace vesk {

class HomeScreenState : public QObject {
    Q_OBJECT
public:
    HomeScreenState(HomeState* home, HomePages pages, HomeServices services, QObject* parent = nullptr);

    HomeState* home() const { return home_; }
    HomePages pages;
    HomeServices services;
    // Shows a page over the home and completes with its result. Set by the screen.
    std::function<QCoro::Task<QVariant>(QWidget* page)> pushPage;

    // English or Chinese, by the home state's language.
    QString label(const char* english, const char* chinese) const;

    // The row of the chat list whose ChatUUID is selected; null when none is.
    const ChatRow* selectedChatRow() const;
    bool isSelectedChat(const ChatRow& row) const;

    void selectChat(const ChatRow& row);
    void insertChatAtTop(ChatRow row);
    void dropChatRow(const QString& chatUuid);
    // Copies the chat's editable keys from the map; a key missing from it becomes empty.
    void applyChatEdit(const QString& chatUuid, const QVariantMap& edited);
    void clearSelectedChat();
    // Drops the chat's avatar from the cache so that the next lookup fetches it again.
    void forgetChatAvatar(const QString& chatUuid);

    // The callbacks of a chat pane, bound to one chat.
    void onChatUpdated(const QString& chatUuid, const ChatRow& edited);
    void onChatDeleted(const QString& chatUuid);
    QCoro::Task<void> onChatJoined(QString chatUuid);
    // A chat link in a message: the join screen, prefilled from the link and the last joined chat.
    QCoro::Task<void> openChatLink(QString chatAndKey, QString chatName);
    ChatPaneArgs chatPaneArgs(const ChatRow& row);

    // Menu and drawer actions; each needs its page, and those marked so need a token.
    QCoro::Task<void> openCreateChat();
    QCoro::Task<void> openAddChat();
    QCoro::Task<void> openJoinChat();
    QCoro::Task<void> openSearch();
    QCoro::Task<void> joinVideoChatFromHome();
    QCoro::Task<void> openEditChat();
    QCoro::Task<void> openAddDevices();
    QCoro::Task<void> openMembers();
    QCoro::Task<void> openInvite();
    QCoro::Task<void> openSettings();
    QCoro::Task<void> openChatsBackup();
    QCoro::Task<void> openAbout();
    void openProductPage();
    QUrl productPageUrl() const;

    // The editable keys of a row as the edit result carries them.
    static QVariantMap chatEditMap(const ChatRow& row);

signals:
    void chatAvatarForgotten(const QString& chatUuid);

private:
    // Pushes a page and completes with its result; nothing without a page or a way to push.
    QCoro::Task<QVariant> showPage(QWidget* page);
    // Reads a chat that a page stored and puts it at the top of the list.
    QCoro::Task<void> insertStoredChat(QString chatUuid);
    // Waits for an add-chat page and inserts the chat it stored.
    QCoro::Task<void> addChatFromPage(std::function<QWidget*(const QString&)> factory);
    void reportFailure(std::exception_ptr error);

    HomeState* home_;
};

} // namespace vesk
