// The conversation's message list: a list view whose delegate paints only the rows on screen, with
// the row layout (avatar, name and time, bubble, send state, file control), the markdown documents of
// recently drawn rows, and the row's gestures (tap, right click, keys).
#pragma once

#include <QCache>
#include <QHash>
#include <QListView>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTextDocument>

#include "conversation/messages/media_seam.h"
#include "conversation/messages/message_list_model.h"
#include "conversation/messages/sender_lookup.h"
#include "markdown/markdown_document.h"
#include "model/chat_row.h"

#include <functional>
#include <memory>

class QProgressBar;

namespace vesk {

// The parts of one row, relative to the row's top left corner.
struct RowGeometry {
    QRect avatar;
    QRect name;
    QRect time;
    QRect bubble;
    QRect content;
    QRect sendState;  // empty when the row has none
    QRect fileButton; // empty unless a confirmed file
    int height = 0;
};

class MessageView : public QListView {
    Q_OBJECT
public:
    struct Hooks {
        std::function<void(int row, QPoint globalPos)> openMenu;
        std::function<void(int row, const markdown::Link& link)> linkTapped;
        std::function<void(int row)> resend;
        std::function<void(int row)> saveAttachment;
        std::function<void(int row)> avatarTapped;
    };

    static constexpr int AvatarSize = 40;
    static constexpr int BubblePadding = 10;
    static constexpr int MaxBubbleWidth = 640;

    // `chat` is the conversation's current row and outlives the view.
    MessageView(MessageListModel* model, SenderLookup* senders, const ChatRow& chat,
                QWidget* parent = nullptr);
    ~MessageView() override;

    void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }
    // Replaces the media content; the view owns it.
    void setMediaContent(std::unique_ptr<MediaContent> media);
    MediaContent* mediaContent() const { return media_.get(); }
    void setScreenHeight(int height);
    void setLoadingOlder(bool loading);

    MessageListModel* messages() const { return model_; }
    RowGeometry geometry(int row, int width) const;
    int rowHeight(int row, int width) const;
    // The row's geometry placed in the viewport.
    RowGeometry placedGeometry(int row) const;
    // The rendered document of a markdown row (made or taken from the recent ones).
    QTextDocument* markdownDocument(int row) const;
    // Distance of the view from its newest end, in pixels.
    int distanceFromNewest() const;
    void scrollToNewest();
    // The message menu of the current row, as the menu key opens it.
    void openMenuForCurrent();
    // What Enter does on a row: resend a failed one, tap its link (a choice when several), open its
    // media, or save its file.
    void activateRow(int row);

    void paintRow(QPainter& painter, const QRect& rect, int row, bool focused) const;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    QSize contentSize(int row, int maxWidth) const;
    QString plainContent(int row) const;
    markdown::Style markdownStyle() const;
    void forgetRow(const QString& key);
    void clearCaches();
    void placeLiveWidgets();
    void scheduleLiveWidgets();

    MessageListModel* model_;
    SenderLookup* senders_;
    const ChatRow& chat_;
    std::unique_ptr<MediaContent> media_;
    Hooks hooks_;
    int screenHeight_ = 800;
    int fromNewest_ = 0;
    bool liveQueued_ = false;
    QProgressBar* loading_ = nullptr;
    mutable QHash<QString, QPair<int, QSize>> sizes_; // by row key: width and content size
    mutable QHash<QString, QPair<int, int>> heights_; // by row key: width and row height
    mutable QCache<QString, QTextDocument> documents_;
    QHash<QString, QPointer<QWidget>> live_;
    QSet<QString> liveAsked_;
};

} // namespace vesk
