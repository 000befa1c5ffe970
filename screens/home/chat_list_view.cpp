/*
 * Paints a chat list through Qt's model and view classes. ChatListRows hands the delegate a
 * ChatRow, layout() turns it into rectangles and texts, and paint() draws them with the pressed
 * and keyboard state it reads from the view. Painting also drives the avatars: the first request
 * for an image starts a lookup in ChatAvatarImages and draws the letter, and when imageFound()
 * arrives the view repaints that row, which then finds the image stored.
 */
#include "chat_list_view.h"

#include "core/clock.h"
#include "core/failure.h"
#include "home/chat_list_model.h"
#include "ui/error_display.h"

#include <QFocusEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace vesk {

namespace {

constexpr int kAvatarRadius = 25;
constexpr int kAvatarSide = 2 * kAvatarRadius;
// Around the row's content: left, top, right, bottom.
constexpr int kMarginLeft = 10;
constexpr int kMarginTop = 10;
constexpr int kMarginRight = 10;
constexpr int kGap = 10;        // between the avatar and the texts
constexpr int kTimeSpacing = 8; // between the name and the time
constexpr int kLineSpacing = 2; // between the name line and the preview
const QColor kGrey(0x9E, 0x9E, 0x9E);

bool darkPalette(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

QFont sized(QFont font, int pixels, QFont::Weight weight = QFont::Normal) {
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// A time beyond the calendar's range (a sender's clock can claim anything) shows as nothing.
QString rowTime(qint64 updatedAt, bool chinese) {
    try {
        return formatMessageTime(updatedAt, chinese);
    } catch (const Failure&) {
        return QString();
    }
}

QImage decodedAvatar(const LocalCopy& image) {
    if (image.bytes)
        return QImage::fromData(*image.bytes);
    if (!image.path.isEmpty())
        return QImage(image.path);
    return QImage();
}

// The image covering the circle, the longer side cropped; kept at the size it is painted at.
QPixmap circleCut(const QImage& image, qreal ratio) {
    // Rounded up so fractional ratios lose no pixel: 50 at ratio 1.25 is 62.5, hence 63.
    const int side = qCeil(kAvatarSide * ratio);
    QPixmap cut(side, side);
    cut.fill(Qt::transparent);
    QPainter p(&cut);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF circle(0, 0, side, side);
    QPainterPath clip;
    clip.addEllipse(circle);
    p.setClipPath(clip);
    // A 300x100 image and a side of 50 give 150x50, placed at x = 25 - 75 = -50: the middle third
    // shows.
    const QSizeF size = QSizeF(image.size()).scaled(circle.size(), Qt::KeepAspectRatioByExpanding);
    p.drawImage(QRectF(circle.center().x() - size.width() / 2, circle.center().y() - size.height() / 2,
                       size.width(), size.height()),
                image, QRectF(image.rect()));
    p.end();
    // Set after the drawing: a painter opened on a pixmap with this ratio would scale the
    // coordinates, which are device pixels already.
    cut.setDevicePixelRatio(ratio);
    return cut;
}

} // namespace

QString avatarLetter(const QString& name) {
    if (name.isEmpty())
        return QString();
    if (name.size() > 1 && name.at(0).isHighSurrogate() && name.at(1).isLowSurrogate())
        return name.left(2).toUpper();
    return name.left(1).toUpper();
}

ChatListRows::ChatListRows(ChatListModel* chats, QObject* parent)
    : QIdentityProxyModel(parent), chats_(chats) {
    // chats_ and the source model have to stay the same object, since rowAt() maps through one and
    // reads from the other.
    setSourceModel(chats);
}

const ChatRow* ChatListRows::rowAt(const QModelIndex& index) const {
    const QModelIndex source = mapToSource(index);
    // The row count is checked too, so an index left over from a longer list gives null. The
    // pointer leads into the model; use it before the model changes.
    if (!source.isValid() || source.row() >= chats_->rowCount())
        return nullptr;
    return &chats_->at(source.row());
}

QVariant ChatListRows::data(const QModelIndex& index, int role) const {
    if (role != Qt::AccessibleTextRole)
        return QIdentityProxyModel::data(index, role);
    const ChatRow* row = rowAt(index);
    if (!row)
        return {};
    const QString preview = QIdentityProxyModel::data(index, ChatListModel::PreviewRole).toString();
    return preview.isEmpty() ? row->chatName : row->chatName + QLatin1Char('\n') + preview;
}

ChatAvatarImages::ChatAvatarImages(const Lookup* lookup, QObject* parent)
    : QObject(parent), lookup_(lookup) {}

QPixmap ChatAvatarImages::cached(const ChatRow& row) const {
    const auto found = entries_.constFind(row.chatUuid);
    return found != entries_.constEnd() && found->chatAvatarUuid == row.chatAvatarUuid ? found->image
                                                                                       : QPixmap();
}

QPixmap ChatAvatarImages::image(const ChatRow& row, qreal ratio) {
    // A matching entry answers even when its image is null; that is how an empty lookup is
    // remembered, and without it each repaint would ask again. The ratio matters only to a lookup
    // started here.
    const auto found = entries_.constFind(row.chatUuid);
    if (found != entries_.constEnd() && found->chatAvatarUuid == row.chatAvatarUuid)
        return found->image;
    const auto running = pending_.constFind(row.chatUuid);
    if ((running != pending_.constEnd() && *running == row.chatAvatarUuid) || !lookup_ || !*lookup_)
        return QPixmap();
    // Entered before load() runs, because a QCoro task starts at once and may finish without
    // suspending, and load() discards a result with no matching pending entry. A newer
    // ChatAvatarUUID overwrites the older: if A is running and B is asked for, A's result is
    // dropped.
    pending_.insert(row.chatUuid, row.chatAvatarUuid);
    ++lookupsStarted_;
    load(row, ratio);
    return QPixmap();
}

// The row is taken by value: the caller's reference points into the model, which may change while
// the lookup waits.
QCoro::Task<void> ChatAvatarImages::load(ChatRow row, qreal ratio) {
    QPointer<ChatAvatarImages> self(this);
    std::optional<LocalCopy> copy;
    try {
        copy = co_await (*lookup_)(row);
    } catch (...) {
        // The lookup reports its own failures; one that escapes it is reported here.
        if (self)
            reportErrorLater(context_, QStringLiteral("mca:"), std::current_exception());
    }
    if (!self)
        co_return;
    const auto running = pending_.constFind(row.chatUuid);
    // Forgotten, or the avatar changed while this one was looked up: that lookup decides.
    if (running == pending_.constEnd() || *running != row.chatAvatarUuid)
        co_return;
    pending_.erase(running);
    const QImage decoded = copy ? decodedAvatar(*copy) : QImage();
    const QPixmap cut = decoded.isNull() ? QPixmap() : circleCut(decoded, ratio);
    // A failed, empty or undecodable lookup is stored as well, with a null pixmap. It emits
    // nothing, as the letter is on screen already.
    entries_.insert(row.chatUuid, Entry{row.chatAvatarUuid, cut});
    if (!cut.isNull())
        emit imageFound(row.chatUuid);
}

// With the pending entry gone, a lookup that ends before the next request drops its result, and
// that request starts a new one.
void ChatAvatarImages::forget(const QString& chatUuid) {
    entries_.remove(chatUuid);
    pending_.remove(chatUuid);
}

void ChatAvatarImages::retryEmpty(const QString& chatUuid) {
    const auto found = entries_.constFind(chatUuid);
    if (found != entries_.constEnd() && found->image.isNull())
        entries_.remove(chatUuid);
}

ChatListDelegate::ChatListDelegate(ChatListView* view, ChatAvatarImages* avatars)
    : QAbstractItemDelegate(view), view_(view), avatars_(avatars) {}

ChatListRowLayout ChatListDelegate::layout(const ChatRow& row, const QRect& rect, const QFont& font) const {
    ChatListRowLayout layout;
    const QRect content = rect.adjusted(kMarginLeft, kMarginTop, -kMarginRight, 0);
    layout.avatar =
        QRect(content.left(), rect.top() + (rect.height() - kAvatarSide) / 2, kAvatarSide, kAvatarSide);
    layout.letter = avatarLetter(row.name);

    // paint() repeats these sizes and the weight; both places must change together, or the text is
    // drawn in a font other than the measured one.
    const QFont nameFont = sized(font, 15, QFont::DemiBold);
    const QFont timeFont = sized(font, 12);
    const QFont previewFont = sized(font, 13);
    // For a 300x70 row at 0,0 the avatar covers x 10 to 59, the texts start at 59 + 1 + 10 = 70
    // and are 289 + 1 - 70 = 220 wide. The + 1 is there because QRect::right() is the last pixel
    // inside.
    const qreal left = layout.avatar.right() + 1 + kGap;
    const qreal width = qMax<qreal>(0, content.right() + 1 - left);
    const qreal nameHeight = QFontMetricsF(nameFont).height();

    layout.timeText = rowTime(row.updatedAt, view_->isChinese());
    // The time is measured first and the name gets what remains: of 220, a time 40 wide leaves 220
    // - 40 - 8 = 172. An empty time takes no gap either, so the name gets all 220.
    const qreal timeWidth = qCeil(QFontMetricsF(timeFont).horizontalAdvance(layout.timeText));
    const qreal topHeight = qMax(nameHeight, QFontMetricsF(timeFont).height());
    layout.time = QRectF(left + width - timeWidth, content.top(), timeWidth, topHeight);
    const qreal nameWidth = qMax<qreal>(0, width - timeWidth - (timeWidth > 0 ? kTimeSpacing : 0));
    layout.name = QRectF(left, content.top() + (topHeight - nameHeight) / 2, nameWidth, nameHeight);
    layout.nameText = row.chatName;
    layout.nameFades = linesFade(fadingLines({TextSpan{row.chatName, QColor()}}, 1), nameFont, nameWidth);

    if (row.lastName) {
        layout.previewLines = fadingLines({TextSpan{*row.lastName + QStringLiteral(": "), QColor()},
                                           TextSpan{row.preview.value_or(QString()), kGrey}},
                                          2);
        const qreal top = content.top() + topHeight + kLineSpacing;
        layout.preview = QRectF(left, top, width,
                                qMin<qreal>(QFontMetricsF(previewFont).height() * layout.previewLines.size(),
                                            rect.bottom() + 1 - top));
        layout.previewFades = linesFade(layout.previewLines, previewFont, width);
    }
    return layout;
}

QSize ChatListDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // The width can be 0, because a vertical list view stretches its rows across the viewport.
    return QSize(0, ChatListView::RowHeight);
}

void ChatListDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    const ChatRow* row = view_->rows()->rowAt(index);
    if (!row)
        return;
    const ChatListRowLayout parts = layout(*row, option.rect, option.font);
    const QColor text = option.palette.color(QPalette::WindowText);
    p->save();

    // The list marks no selection; the pointer's hover and press show, and so does the row that
    // the keyboard moved to.
    const bool pressed = view_->pressedIndex() == index;
    // The current row can have State_HasFocus after a click too, so the view's own flag decides
    // whether the mark shows.
    const bool keyboard = (option.state & QStyle::State_HasFocus) && view_->showsKeyboardFocus();
    if (pressed || (option.state & QStyle::State_MouseOver) || keyboard) {
        QColor wash = text;
        wash.setAlphaF(pressed ? 0.12 : 0.05);
        p->fillRect(option.rect, wash);
    }
    if (keyboard) {
        QColor edge = text;
        edge.setAlphaF(0.3);
        p->setPen(edge);
        p->drawRect(QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5));
    }

    p->setRenderHint(QPainter::Antialiasing);
    // This call may start a lookup; until imageFound() brings a repaint, the letter is drawn.
    const QPixmap image = avatars_->image(*row, view_->devicePixelRatioF());
    if (!image.isNull()) {
        p->drawPixmap(parts.avatar, image);
    } else {
        const bool dark = darkPalette(option.palette);
        p->setPen(Qt::NoPen);
        p->setBrush(dark ? QColor(0x61, 0x61, 0x61) : QColor(0xBD, 0xBD, 0xBD));
        p->drawEllipse(parts.avatar);
        p->setFont(sized(option.font, 20));
        p->setPen(dark ? Qt::white : Qt::black);
        p->drawText(parts.avatar, Qt::AlignCenter, parts.letter);
    }

    paintFadingLines(*p, parts.name, {{TextSpan{parts.nameText, QColor()}}},
                     sized(option.font, 15, QFont::DemiBold), text);
    p->setFont(sized(option.font, 12));
    p->setPen(kGrey);
    p->drawText(parts.time, Qt::AlignRight | Qt::AlignVCenter, parts.timeText);
    if (!parts.previewLines.isEmpty())
        paintFadingLines(*p, parts.preview, parts.previewLines, sized(option.font, 13), text);
    p->restore();
}

ChatListView::ChatListView(ChatListModel* chats, ChatAvatarImages* avatars, QWidget* parent)
    : QListView(parent), rows_(new ChatListRows(chats, this)),
      delegate_(new ChatListDelegate(this, avatars)) {
    setModel(rows_);
    setItemDelegate(delegate_);
    // Every row is as high as the others: the view lays out hundreds of rows without measuring them.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setBackgroundRole(QPalette::Window);

    connect(this, &QAbstractItemView::clicked, this, &ChatListView::choose);
    connect(this, &QAbstractItemView::activated, this, &ChatListView::choose);
    connect(avatars, &ChatAvatarImages::imageFound, this, [this](const QString& chatUuid) {
        // The chat may have left the list while its image was looked up; then there is nothing to
        // repaint.
        const QModelIndex index = indexOfChat(chatUuid);
        if (index.isValid())
            update(index);
    });
    // A changed row may have its avatar now: an empty lookup is asked again when it is painted.
    connect(rows_, &QAbstractItemModel::dataChanged, avatars,
            [this, avatars](const QModelIndex& from, const QModelIndex& to) {
                for (int i = from.row(); i <= to.row(); ++i)
                    if (const ChatRow* row = rows_->rowAt(rows_->index(i, 0)))
                        avatars->retryEmpty(row->chatUuid);
            });
}

QModelIndex ChatListView::indexOfChat(const QString& chatUuid) const {
    // The view works with indexes of rows_, so the model's index is mapped; a chat that is not
    // listed gives a negative row and an invalid index.
    const int row = rows_->chats()->indexOf(chatUuid);
    return row >= 0 ? rows_->mapFromSource(rows_->chats()->index(row)) : QModelIndex();
}

ChatListRowLayout ChatListView::rowLayout(const QString& chatUuid) const {
    const QModelIndex index = indexOfChat(chatUuid);
    const ChatRow* row = rows_->rowAt(index);
    if (!row)
        return {};
    return delegate_->layout(*row, visualRect(index), font());
}

void ChatListView::choose(const QModelIndex& index) {
    // The row as it is listed at the moment of the click, whatever moved in the list before it.
    if (const ChatRow* row = rows_->rowAt(index))
        emit chatChosen(*row);
}

void ChatListView::mousePressEvent(QMouseEvent* event) {
    keyboardFocus_ = false;
    if (event->button() == Qt::LeftButton) {
        // A persistent index follows its row when others are inserted above it during the press.
        pressed_ = indexAt(event->position().toPoint());
        if (pressed_.isValid())
            update(pressed_);
    }
    QListView::mousePressEvent(event);
}

void ChatListView::mouseReleaseEvent(QMouseEvent* event) {
    const QPersistentModelIndex was = pressed_;
    // Cleared before the base call, which can emit clicked() and so run chatChosen's receivers;
    // the copy is still needed for the repaint.
    pressed_ = QPersistentModelIndex();
    if (was.isValid())
        update(was);
    QListView::mouseReleaseEvent(event);
}

void ChatListView::keyPressEvent(QKeyEvent* event) {
    // Set before the base call, which may move the current row; the row that is current afterwards
    // is repainted even when it did not move.
    keyboardFocus_ = true;
    QListView::keyPressEvent(event);
    if (currentIndex().isValid())
        update(currentIndex());
}

void ChatListView::focusInEvent(QFocusEvent* event) {
    // Gaining focus in any way other than the mouse counts as keyboard, Tab and window activation
    // included.
    keyboardFocus_ = event->reason() != Qt::MouseFocusReason;
    QListView::focusInEvent(event);
}

void ChatListView::focusOutEvent(QFocusEvent* event) {
    QListView::focusOutEvent(event);
    // showsKeyboardFocus() is false without focus, so this repaint takes the mark away.
    if (currentIndex().isValid())
        update(currentIndex());
}

} // namespace vesk
