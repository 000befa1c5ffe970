// The home screen's chat list: a view over the chat list model whose rows are painted, not built as
// widgets, so that a list of hundreds of chats costs only the rows on screen. A row shows the
// avatar circle, the chat's name beside the time of its newest message, and the preview line.
#pragma once

#include "fading_text.h"
#include "model/chat_row.h"
#include "transfer/media_lookups.h"

#include <functional>
#include <optional>
#include <QAbstractItemDelegate>
#include <qcorotask.h>
#include <QHash>
#include <QIdentityProxyModel>
#include <QListView>
#include <QPixmap>
#include <QPointer>
#include <QRect>

namespace vesk {

class ChatListModel;

// The letter an avatar circle shows without an image: the first code point of the name, upper-cased.
QString avatarLetter(const QString& name);

// The chat list model as the view shows it: each row is read out by its visible text, the chat's
// name and then its preview line.
class ChatListRows : public QIdentityProxyModel {
    Q_OBJECT
public:
    explicit ChatListRows(ChatListModel* chats, QObject* parent = nullptr);
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    ChatListModel* chats() const { return chats_; }
    // The row at a view index, or null.
    const ChatRow* rowAt(const QModelIndex& index) const;

private:
    ChatListModel* chats_;
};

// Where each part of a row goes and what it says.
struct ChatListRowLayout {
    QRect avatar;
    QString letter;
    QRectF name;
    QString nameText;
    bool nameFades = false;
    QRectF time;
    QString timeText;
    // No lines when the chat has no newest message.
    QRectF preview;
    TextLines previewLines;
    bool previewFades = false;
};

// Avatar images of the listed chats by ChatUUID and ChatAvatarUUID, cut to the circle. A row is
// looked up when it is first painted; a lookup that found nothing is asked again only after the row
// changed or the chat's avatar was forgotten.
class ChatAvatarImages : public QObject {
    Q_OBJECT
public:
    using Lookup = std::function<QCoro::Task<std::optional<LocalCopy>>(ChatRow chat)>;

    // `lookup` is read at each ask, so a caller may replace the function it points to.
    ChatAvatarImages(const Lookup* lookup, QObject* parent = nullptr);
    void setReportContext(QWidget* context) { context_ = context; }

    // The row's image; a null pixmap while none is known, which starts a lookup when none is running
    // or remembered as empty for the row's ChatAvatarUUID.
    QPixmap image(const ChatRow& row, qreal devicePixelRatio);
    // The image that is shown for the chat now, without a lookup.
    QPixmap cached(const ChatRow& row) const;
    // Drops what is known of the chat.
    void forget(const QString& chatUuid);
    // Lets the chat be looked up again when its last lookup found nothing.
    void retryEmpty(const QString& chatUuid);
    int lookupsStarted() const { return lookupsStarted_; }

signals:
    void imageFound(const QString& chatUuid);

private:
    struct Entry {
        QString chatAvatarUuid;
        QPixmap image; // null: the lookup found nothing
    };
    QCoro::Task<void> load(ChatRow row, qreal devicePixelRatio);

    const Lookup* lookup_;
    QPointer<QWidget> context_;
    QHash<QString, Entry> entries_;   // by ChatUUID
    QHash<QString, QString> pending_; // ChatUUID → ChatAvatarUUID being looked up
    int lookupsStarted_ = 0;
};

class ChatListView;

class ChatListDelegate : public QAbstractItemDelegate {
    Q_OBJECT
public:
    ChatListDelegate(ChatListView* view, ChatAvatarImages* avatars);

    ChatListRowLayout layout(const ChatRow& row, const QRect& rect, const QFont& font) const;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    ChatListView* view_;
    ChatAvatarImages* avatars_;
};

class ChatListView : public QListView {
    Q_OBJECT
public:
    static constexpr int RowHeight = 70;

    ChatListView(ChatListModel* chats, ChatAvatarImages* avatars, QWidget* parent = nullptr);

    void setChinese(bool chinese) { chinese_ = chinese; }
    bool isChinese() const { return chinese_; }
    ChatListRows* rows() const { return rows_; }
    QModelIndex indexOfChat(const QString& chatUuid) const;
    // The layout of the chat's row as it is painted now; empty when the chat is not listed.
    ChatListRowLayout rowLayout(const QString& chatUuid) const;
    QPersistentModelIndex pressedIndex() const { return pressed_; }
    // The current row was reached by keyboard and shows a focus mark.
    bool showsKeyboardFocus() const { return keyboardFocus_ && hasFocus(); }

signals:
    // A row was clicked or entered; the row as the list shows it.
    void chatChosen(const vesk::ChatRow& row);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void choose(const QModelIndex& index);

    ChatListRows* rows_;
    ChatListDelegate* delegate_;
    QPersistentModelIndex pressed_;
    bool keyboardFocus_ = false;
    bool chinese_ = false;
};

} // namespace vesk
