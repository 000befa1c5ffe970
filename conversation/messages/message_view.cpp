/*
 * Draws the conversation as a list of painted rows and turns mouse and keyboard input on them into
 * hook calls. geometry() is the single source of a row's layout: the reported height, the
 * painting, the hit tests and the place of embedded widgets come from it. Heights, content sizes
 * and rendered documents are cached under the row's key, so a change that affects a row's
 * measurements must drop its entries. The scroll position is kept as a distance from the newest
 * end. Embedded widgets are placed in a queued pass that painting and resizing request.
 */
#include "message_view.h"

#include "core/clock.h"
#include "core/failure.h"
#include "core/platform.h"
#include "ui/buttons.h"

#include <algorithm>
#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>

namespace vesk {

namespace {

constexpr int RowMarginX = 8;
constexpr int RowMarginY = 6;
constexpr int ColumnGap = 10;
constexpr int HeaderGap = 4;
constexpr int StateSize = 20;
constexpr int StateGap = 6;
// The limit of the document cache: each document is inserted at the default cost of 1, so at most
// 300 are kept and older ones are rendered again on demand.
constexpr int RecentDocuments = 300;

QFont nameFont(const QFont& base) {
    QFont font = base;
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont timeFont(const QFont& base) {
    QFont font = base;
    font.setPixelSize(12);
    return font;
}

// Plain text wrapped at word boundaries, or anywhere when a word is wider than the bubble.
QSizeF layoutPlain(QTextLayout& layout, int width) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    qreal widest = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // QTextLayout leaves stacking to its user: each line starts at the summed height of the
        // lines before it.
        line.setPosition(QPointF(0, height));
        height += line.height();
        // The width the text really takes, not the width allowed, so that a short message gets a
        // narrow bubble.
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return {widest, height};
}

QString plainForLayout(QString text) {
    // QTextLayout breaks lines only at the separator character.
    text.replace(u'\n', QChar::LineSeparator);
    return text;
}

// Passes size and painting back to the view, which holds the caches. The view is also its parent,
// so the raw pointer stays valid for as long as the delegate is in use.
class MessageDelegate : public QStyledItemDelegate {
public:
    explicit MessageDelegate(MessageView* view) : QStyledItemDelegate(view), view_(view) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const int width = view_->viewport()->width();
        return {width, view_->rowHeight(index.row(), width)};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The style flag marks the current row; the second test drops the ring while the list
        // itself lacks the keyboard focus.
        const bool focused = (option.state & QStyle::State_HasFocus) && view_->hasFocus();
        view_->paintRow(*painter, option.rect, index.row(), focused);
    }

private:
    MessageView* view_;
};

void paintClock(QPainter& painter, const QRectF& box, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.6));
    const QRectF face = box.adjusted(2, 2, -2, -2);
    painter.drawEllipse(face);
    const QPointF c = face.center();
    // The hands point to twelve and three. In a box of 20 the face is 16 across, so they are about
    // 5 and 4 long.
    painter.drawLine(c, c + QPointF(0, -face.height() * 0.32));
    painter.drawLine(c, c + QPointF(face.width() * 0.25, 0));
    painter.restore();
}

void paintRing(QPainter& painter, const QRectF& box, const QColor& color, int percent) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF ring = box.adjusted(3, 3, -3, -3);
    QColor faint = color;
    faint.setAlphaF(0.25);
    painter.setPen(QPen(faint, 2));
    painter.drawEllipse(ring);
    painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, counterclockwise from three o'clock. 90 * 16 is
    // therefore the top, and a negative span runs clockwise: 25 percent gives -1440, a quarter
    // turn. The clamp keeps a value above 100 from going round again.
    painter.drawArc(ring, 90 * 16, -int(360 * 16 * std::clamp(percent, 0, 100) / 100.0));
    painter.restore();
}

void paintRefresh(QPainter& painter, const QRectF& box, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF ring = box.adjusted(3, 3, -3, -3);
    painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap));
    // Starts at 60 degrees and runs 300 counterclockwise, which leaves the gap between 0 and 60
    // degrees at the upper right.
    painter.drawArc(ring, 60 * 16, 300 * 16);
    // The arc's start in box terms: cos 60 is 0.5 of the radius to the right of the center, and (1
    // - sin 60) / 2 is about 0.07 of the height below the top.
    const QPointF tip(ring.center().x() + ring.width() / 2 * 0.5, ring.top() + ring.height() * 0.07);
    QPainterPath head;
    head.moveTo(tip + QPointF(-4, -3));
    head.lineTo(tip + QPointF(2, 0));
    head.lineTo(tip + QPointF(-3, 4));
    painter.drawPath(head);
    painter.restore();
}

void paintDownload(QPainter& painter, const QRectF& box, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF top(box.center().x(), box.top() + 3);
    const QPointF bottom(box.center().x(), box.bottom() - 6);
    painter.drawLine(top, bottom);
    painter.drawLine(bottom, bottom + QPointF(-5, -5));
    painter.drawLine(bottom, bottom + QPointF(5, -5));
    painter.drawLine(QPointF(box.left() + 3, box.bottom() - 2), QPointF(box.right() - 3, box.bottom() - 2));
    painter.restore();
}

// One line that fades out at its end when it does not fit.
void paintFadingText(QPainter& painter, const QRect& rect, const QString& text, const QColor& color,
                     const QColor& background) {
    painter.save();
    painter.setClipRect(rect);
    painter.setPen(color);
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    // Measured with the painter's current font, so the caller has to set the font before calling.
    if (painter.fontMetrics().horizontalAdvance(text) > rect.width()) {
        // At most 24 pixels and at most a third of the box: a box 30 wide fades over 10.
        const int fade = std::min(24, rect.width() / 3);
        QLinearGradient gradient(rect.right() - fade, 0, rect.right(), 0);
        // The background's own color at zero alpha, so the text dissolves into it without a tint.
        QColor clear = background;
        clear.setAlpha(0);
        gradient.setColorAt(0, clear);
        gradient.setColorAt(1, background);
        // QRect::right() is the last column inside the rect, so the extra 1 makes the fill cover
        // that column too.
        painter.fillRect(QRect(rect.right() - fade, rect.top(), fade + 1, rect.height()), gradient);
    }
    painter.restore();
}

// A linear blend: share 0 gives a, 1 gives b, and 0.18 keeps 82 percent of a. The alpha of both is
// ignored and the result is opaque. Deriving the bubble colors from the palette this way lets them
// follow light and dark themes.
QColor mixed(const QColor& a, const QColor& b, qreal share) {
    return QColor::fromRgbF(a.redF() * (1 - share) + b.redF() * share,
                            a.greenF() * (1 - share) + b.greenF() * share,
                            a.blueF() * (1 - share) + b.blueF() * share);
}

} // namespace

MessageView::MessageView(MessageListModel* model, SenderLookup* senders, const ChatRow& chat, QWidget* parent)
    : QListView(parent), model_(model), senders_(senders), chat_(chat),
      media_(std::make_unique<MediaContent>()), documents_(RecentDocuments) {
    setObjectName(QStringLiteral("messageList"));
    setModel(model);
    setItemDelegate(new MessageDelegate(this));
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUniformItemSizes(false);
    // Text wraps by the viewport's width, so a resize has to lay the rows out again.
    setResizeMode(QListView::Adjust);
    // All rows are laid out in one go instead of in batches, so the scroll range is complete when
    // the distance from the newest end is applied to it.
    setLayoutMode(QListView::SinglePass);
    // Without tracking, move events come only while a button is held, and the cursor could not
    // change over links and controls.
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(isChineseLocale() ? QString::fromUtf8("消息") : QStringLiteral("Messages"));
    verticalScrollBar()->setSingleStep(24);

    loading_ = new QProgressBar(viewport());
    loading_->setObjectName(QStringLiteral("olderPageProgress"));
    // An empty range makes the bar a busy indicator, as there is no known amount to show. Being a
    // child of the viewport, it lies over the rows and takes no room in the layout.
    loading_->setRange(0, 0);
    loading_->setTextVisible(false);
    loading_->setFixedSize(120, 4);
    loading_->setAccessibleName(isChineseLocale() ? QString::fromUtf8("加载中") : QStringLiteral("Loading"));
    loading_->hide();

    // The list is read from its newest end: what the user sees keeps its distance from there when
    // rows come in above or below.
    QScrollBar* bar = verticalScrollBar();
    // Every scroll, by the user or by code, renews the distance that the next change of the range
    // restores.
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { fromNewest_ = bar->maximum() - value; });
    // At 900 of 1000 the distance is 100. When an older page raises the maximum to 1400, the value
    // becomes 1300 and the same rows stay in view. At distance 0 the list follows the newest
    // message.
    connect(bar, &QScrollBar::rangeChanged, this,
            [this, bar](int, int max) { bar->setValue(std::max(0, max - fromNewest_)); });

    // A changed record may measure differently, so its cached values go and the next request
    // computes them again. An embedded widget is kept, as its key has not changed.
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to) {
                for (int row = from.row(); row <= to.row(); ++row)
                    forgetRow(model_->rowKey(row));
            });
    // The signal before the removal is needed: afterwards the model could no longer give the keys
    // of these rows.
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int from, int to) {
                for (int row = from; row <= to; ++row) {
                    const QString key = model_->rowKey(row);
                    forgetRow(key);
                    // take() ends the entry at once, while deleteLater lets a widget that is still
                    // handling an event finish it.
                    if (QPointer<QWidget> widget = live_.take(key))
                        widget->deleteLater();
                    liveAsked_.remove(key);
                }
            });
    connect(model, &QAbstractItemModel::modelReset, this, [this] { clearCaches(); });
    // The keyboard starts at the newest message, also when the list had the focus before it filled.
    connect(model, &QAbstractItemModel::rowsInserted, this, [this] {
        if (!currentIndex().isValid() && model_->rowCount() > 0)
            setCurrentIndex(model_->index(model_->rowCount() - 1));
    });
    // Names and avatars do not enter the measurements, since the name's box depends only on the
    // width and the time. A repaint is enough and the caches stay.
    connect(senders, &SenderLookup::senderUpdated, this, [this](const QString&) { viewport()->update(); });
    // The model's callback captures this view, so it must not outlive it. With the model as
    // context, the connection ends if the model goes first, and the lambda cannot reach a dead
    // one.
    connect(this, &QObject::destroyed, model, [model] { model->contentState = nullptr; });
}

MessageView::~MessageView() {
    // The players go while the viewport they are drawn on is still there.
    media_.reset();
}

// Replaces the media part and everything that came from the old one. Null installs a plain
// MediaContent, so the other methods use media_ without a test.
void MessageView::setMediaContent(std::unique_ptr<MediaContent> media) {
    media_ = media ? std::move(media) : std::make_unique<MediaContent>();
    // The first callback repaints one row, the second takes over a widget that became ready later.
    // Both look the row up by its message each time, because rows move, and do nothing when the
    // message is not listed.
    media_->setUpdates({[this](const QString& messageUuid) {
                            if (const int row = model_->rowOfMessage(messageUuid); row >= 0)
                                viewport()->update(visualRect(model_->index(row)));
                        },
                        [this](const QString& messageUuid, QWidget* widget) {
                            const int row = model_->rowOfMessage(messageUuid);
                            if (row < 0)
                                return;
                            const QString key = model_->rowKey(row);
                            // Marked as asked, so that placeLiveWidgets does not request a second
                            // widget for the same row.
                            liveAsked_.insert(key);
                            live_.insert(key, widget);
                            scheduleLiveWidgets();
                        }});
    model_->contentState = [this](const MessageRecord& record) {
        // media_ becomes null in the destructor, before the destroyed signal clears this callback
        // from the model.
        return media_ ? media_->stateName(record) : QString();
    };
    // The old content's widgets go, and with the asked marks cleared the visible rows are asked
    // again. The caches follow, because the new content may handle other kinds or report other box
    // sizes.
    for (const QPointer<QWidget>& widget : std::as_const(live_))
        if (widget)
            widget->deleteLater();
    live_.clear();
    liveAsked_.clear();
    clearCaches();
}

void MessageView::setScreenHeight(int height) {
    if (height == screenHeight_)
        return;
    screenHeight_ = height;
    // The screen height enters only the media's box size, and through it the row height. Rendered
    // documents do not depend on it and are kept.
    heights_.clear();
    sizes_.clear();
    scheduleDelayedItemsLayout();
}

void MessageView::setLoadingOlder(bool loading) {
    loading_->setVisible(loading);
    loading_->move((viewport()->width() - loading_->width()) / 2, 6);
}

int MessageView::rowHeight(int row, int width) const {
    // Every layout of the list asks for every row: the answer is kept until the row or the width changes.
    const QString key = model_->rowKey(row);
    const auto cached = heights_.constFind(key);
    // One entry per row, valid for one width: after a resize the first request at the new width
    // overwrites it.
    if (cached != heights_.cend() && cached->first == width)
        return cached->second;
    const int height = geometry(row, width).height;
    heights_.insert(key, {width, height});
    return height;
}

// The three entries depend on each other: the height comes from the size, and a markdown size from
// the document. Dropping just one would leave a row measured from content it no longer has.
void MessageView::forgetRow(const QString& key) {
    heights_.remove(key);
    sizes_.remove(key);
    documents_.remove(key);
}

void MessageView::clearCaches() {
    heights_.clear();
    sizes_.clear();
    documents_.clear();
}

markdown::Style MessageView::markdownStyle() const {
    return markdown::styleFor(font(), palette());
}

// The text that the plain branches of contentSize and paintRow measure and draw, so both see the
// same string. An empty result means no text is laid out and the bubble gets its minimum size.
QString MessageView::plainContent(int row) const {
    if (model_->isDeleted(row))
        return QStringLiteral("DELETED");
    const MessageRecord& record = model_->record(row);
    if (record.kind == QLatin1String("text"))
        return record.text.value_or(QString());
    if (record.kind == QLatin1String("file"))
        return record.fileName.value_or(QString());
    return {};
}

// Renders on first use and then serves measuring, painting and link lookup from the same document.
// The cache owns it and may delete it when another row's document is inserted or the row is
// forgotten, so use the pointer at once and do not store it.
QTextDocument* MessageView::markdownDocument(int row) const {
    const QString key = model_->rowKey(row);
    if (QTextDocument* cached = documents_.object(key))
        return cached;
    auto* document = new QTextDocument;
    // The document is never edited, so it needs no undo history.
    document->setUndoRedoEnabled(false);
    markdown::render(*document, model_->record(row).text.value_or(QString()), markdownStyle());
    documents_.insert(key, document);
    return document;
}

// Measures a row's content for the width allowed. Deleted rows skip the markdown and media
// branches and are measured as the plain placeholder. paintRow repeats the same choice of
// branches; a kind added to one has to be added to the other.
QSize MessageView::contentSize(int row, int maxWidth) const {
    const QString key = model_->rowKey(row);
    const auto cached = sizes_.constFind(key);
    if (cached != sizes_.cend() && cached->first == maxWidth)
        return cached->second;
    const MessageRecord& record = model_->record(row);
    QSize size;
    if (!model_->isDeleted(row) && record.kind == QLatin1String("markdown")) {
        QTextDocument* document = markdownDocument(row);
        document->setTextWidth(maxWidth);
        const qreal ideal = std::min<qreal>(document->idealWidth(), maxWidth);
        // Rounded up, so that a fraction of a pixel is not cut off: an ideal width of 143.2 with
        // 400 allowed gives 144.
        size = QSize(int(std::ceil(ideal)), int(std::ceil(document->size().height())));
    } else if (!model_->isDeleted(row) && media_->handles(record)) {
        size = media_->boxSize(record, maxWidth, screenHeight_);
    } else {
        const QString text = plainContent(row);
        if (!text.isEmpty()) {
            QTextLayout layout(plainForLayout(text), font());
            const QSizeF natural = layoutPlain(layout, maxWidth);
            size = QSize(int(std::ceil(natural.width())), int(std::ceil(natural.height())));
        }
    }
    // The allowed width is stored beside the size because paintRow reads it back to wrap the text
    // at the same places.
    sizes_.insert(key, {maxWidth, size});
    return size;
}

// Lays out one row with its top left corner at (0, 0). paintRow moves the painter to the row, and
// placedGeometry moves the rectangles instead. Rectangles of controls the row does not have stay
// null.
RowGeometry MessageView::geometry(int row, int width) const {
    RowGeometry g;
    const MessageRecord& record = model_->record(row);
    g.avatar = QRect(RowMarginX, RowMarginY, AvatarSize, AvatarSize);
    const int columnLeft = RowMarginX + AvatarSize + ColumnGap;
    // At least 60, so a very narrow window still gives the bubble a usable width, even if the row
    // then runs past the edge.
    const int columnWidth = std::max(60, width - columnLeft - RowMarginX);
    const int headerHeight =
        std::max(QFontMetrics(nameFont(font())).height(), QFontMetrics(timeFont(font())).height());
    QString when;
    // A time that cannot be formatted leaves the text empty and the row is still laid out.
    // paintRow treats it the same way, so the box and the text agree.
    try {
        when = formatMessageTime(record.createdAt, isChineseLocale());
    } catch (const Failure&) {
    }
    const int timeWidth = QFontMetrics(timeFont(font())).horizontalAdvance(when) + 2;
    g.time = QRect(columnLeft + columnWidth - timeWidth, RowMarginY, timeWidth, headerHeight);
    // The time takes its width first; the name gets the rest less a gap of 8, and fades when it is
    // longer.
    g.name = QRect(columnLeft, RowMarginY, std::max(0, columnWidth - timeWidth - 8), headerHeight);

    // The two controls exclude each other: the first needs a send state, the second needs none.
    // The room set aside is therefore 0 or 20 + 6 = 26.
    const bool hasState = record.sending.has_value() && model_->isPending(row);
    const bool hasFile = !record.sending && record.kind == QLatin1String("file") && !model_->isDeleted(row);
    const int trailing = (hasState ? StateSize + StateGap : 0) + (hasFile ? StateSize + StateGap : 0);
    // The control's room is taken off before the content is measured, so it still fits beside the
    // widest bubble. In a column of 300 with a control, the bubble may take 274 or MaxBubbleWidth,
    // whichever is less, and the content that less the padding on both sides.
    const int maxContent = std::max(20, std::min(MaxBubbleWidth, columnWidth - trailing) - 2 * BubblePadding);
    const QSize content = contentSize(row, maxContent);
    const int top = RowMarginY + headerHeight + HeaderGap;
    // The minimums keep a visible bubble when the content is empty.
    g.bubble = QRect(columnLeft, top, std::max(content.width(), 8) + 2 * BubblePadding,
                     std::max(content.height(), 4) + 2 * BubblePadding);
    g.content = QRect(g.bubble.left() + BubblePadding, g.bubble.top() + BubblePadding, content.width(),
                      content.height());
    // right() and bottom() name the last pixel inside, hence the + 1. The control starts 6 past
    // the bubble and ends level with its lower edge.
    int x = g.bubble.right() + 1 + StateGap;
    const int stateTop = g.bubble.bottom() + 1 - StateSize;
    if (hasState) {
        g.sendState = QRect(x, stateTop, StateSize, StateSize);
        x += StateSize + StateGap;
    }
    if (hasFile)
        g.fileButton = QRect(x, stateTop, StateSize, StateSize);
    // A short message is held open by the avatar, a long one by its bubble.
    g.height = std::max(g.avatar.bottom(), g.bubble.bottom()) + 1 + RowMarginY;
    return g;
}

// The row's geometry in viewport coordinates, for hit tests, menus and embedded widgets. It holds
// only until the next scroll or layout, so it is computed anew at each use.
RowGeometry MessageView::placedGeometry(int row) const {
    const QRect rect = visualRect(model_->index(row));
    RowGeometry g = geometry(row, viewport()->width());
    const QPoint at = rect.topLeft();
    for (QRect* r : {&g.avatar, &g.name, &g.time, &g.bubble, &g.content, &g.sendState, &g.fileButton})
        if (!r->isNull())
            r->translate(at);
    return g;
}

void MessageView::paintRow(QPainter& painter, const QRect& rect, int row, bool focused) const {
    const MessageRecord& record = model_->record(row);
    // This call also puts the row's entry into sizes_, from which the markdown and plain branches
    // below take their wrap width.
    RowGeometry g = geometry(row, rect.width());
    painter.save();
    // From here on the row is drawn in its own coordinates. The painter is shared with the other
    // rows, so the restore at the end has to undo this.
    painter.translate(rect.topLeft());
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& p = palette();
    const QColor background = p.color(QPalette::Base);
    const QColor grey = p.color(QPalette::PlaceholderText);

    // Avatar: the picture once it is there, else the initial of the record's Name.
    const QPixmap avatar = senders_->avatar(record.userUuid);
    if (!avatar.isNull()) {
        painter.drawPixmap(g.avatar, avatar);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(mixed(background, p.color(QPalette::Highlight), 0.35));
        painter.drawEllipse(g.avatar);
        painter.setPen(p.color(QPalette::Text));
        QFont initialFont = font();
        initialFont.setPixelSize(18);
        initialFont.setWeight(QFont::DemiBold);
        painter.setFont(initialFont);
        // A record without a Name still gets a mark in its circle.
        const QString initial = record.name.isEmpty() ? QStringLiteral("?") : record.name.left(1).toUpper();
        painter.drawText(g.avatar, Qt::AlignCenter, initial);
    }

    // Header: the sender's current name, else the record's own; the time on the right.
    const std::optional<QString> known = senders_->memberName(record.userUuid);
    const QString name = known ? *known : record.name;
    painter.setFont(nameFont(font()));
    paintFadingText(painter, g.name, name, p.color(QPalette::Text), background);
    QString when;
    try {
        when = formatMessageTime(record.createdAt, isChineseLocale());
    } catch (const Failure&) {
    }
    painter.setFont(timeFont(font()));
    painter.setPen(grey);
    painter.drawText(g.time, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, when);

    // Bubble: square corners for own messages, rounded for everyone else's.
    const bool own = record.userUuid == chat_.userUuid;
    const QColor bubbleColor = own ? mixed(background, p.color(QPalette::Highlight), 0.18)
                                   : mixed(background, p.color(QPalette::Text), 0.07);
    painter.setPen(Qt::NoPen);
    painter.setBrush(bubbleColor);
    painter.drawRoundedRect(g.bubble, own ? 0 : 10, own ? 0 : 10);
    // The ring lies 2 outside the bubble, so its radius is the bubble's plus 2: 12 around 10, and
    // 2 around square corners.
    if (focused)
        paintFocusRing(painter, QRectF(g.bubble).adjusted(-2, -2, 2, 2), p.color(QPalette::Highlight),
                       own ? 2 : 12);

    painter.setFont(font());
    if (!model_->isDeleted(row) && record.kind == QLatin1String("markdown")) {
        QTextDocument* document = markdownDocument(row);
        // The width the size was measured at keeps the lines where they were measured.
        const auto cached = sizes_.constFind(model_->rowKey(row));
        const int measuredWidth = cached != sizes_.cend() ? cached->first : std::max(g.content.width(), 1);
        // Setting the width can lay the document out again, so it is left alone when it already
        // matches.
        if (document->textWidth() != measuredWidth)
            document->setTextWidth(measuredWidth);
        painter.save();
        painter.translate(g.content.topLeft());
        // Keeps the document's drawing inside its bubble; the extra pixel leaves room for glyph
        // edges.
        const QRect clip(0, 0, g.content.width() + 1, g.content.height() + 1);
        painter.setClipRect(clip);
        markdown::paintQuoteBars(painter, *document, p.color(QPalette::Mid));
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette = p;
        context.palette.setColor(QPalette::Text, p.color(QPalette::Text));
        context.clip = clip;
        document->documentLayout()->draw(&painter, context);
        painter.restore();
    } else if (!model_->isDeleted(row) && media_->handles(record)) {
        media_->paint(painter, g.content, record, p);
    } else {
        const QString text = plainContent(row);
        if (!text.isEmpty()) {
            QTextLayout layout(plainForLayout(text), font());
            // Wrapped at the width used for measuring, not at the narrower content width, so the
            // lines break where they did when the height was taken.
            layoutPlain(layout, std::max(1, sizes_.value(model_->rowKey(row)).first));
            painter.setPen(model_->isDeleted(row) ? grey : p.color(QPalette::Text));
            layout.draw(&painter, g.content.topLeft());
        }
    }

    if (!g.sendState.isNull()) {
        // geometry() sets sendState only when the record has a send state, so the value is there.
        // 0 draws the clock, a positive number the progress ring in percent, and a negative one
        // the resend arrow.
        const int sending = *record.sending;
        if (sending == 0)
            paintClock(painter, g.sendState, grey);
        else if (sending > 0)
            paintRing(painter, g.sendState, p.color(QPalette::Highlight), sending);
        else
            paintRefresh(painter, g.sendState, p.color(QPalette::Text));
    }
    // The media part may draw its own control, such as a progress; the plain arrow appears only
    // when it returns false.
    if (!g.fileButton.isNull() && !media_->paintSaveControl(painter, g.fileButton, record, p))
        paintDownload(painter, g.fileButton, p.color(QPalette::Text));
    painter.restore();
}

int MessageView::distanceFromNewest() const {
    return verticalScrollBar()->maximum() - verticalScrollBar()->value();
}

void MessageView::scrollToNewest() {
    // Set explicitly, because setValue emits nothing when the bar is already at that value. With 0
    // stored, later growth of the range keeps the list at its end.
    fromNewest_ = 0;
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

// Finds the part of the row under the pointer and makes at most one call for it. A hook may change
// the list, so neither the record nor the geometry is used after it.
void MessageView::mouseReleaseEvent(QMouseEvent* event) {
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid())
        return;
    const int row = index.row();
    const QPoint pos = event->position().toPoint();
    const RowGeometry g = placedGeometry(row);
    const MessageRecord& record = model_->record(row);
    // Only a negative state can be resent; a click on the clock or the progress ring does nothing.
    if (g.sendState.contains(pos) && record.sending && *record.sending < 0) {
        if (hooks_.resend)
            hooks_.resend(row);
    } else if (g.fileButton.contains(pos)) {
        if (hooks_.saveAttachment)
            hooks_.saveAttachment(row);
    } else if (g.avatar.contains(pos)) {
        if (hooks_.avatarTapped)
            hooks_.avatarTapped(row);
    } else if (g.content.contains(pos) && !model_->isDeleted(row)) {
        if (record.kind == QLatin1String("markdown")) {
            QTextDocument* document = markdownDocument(row);
            // Document coordinates start at the content's top left corner, so the click is shifted
            // by it.
            if (const auto link = markdown::linkAt(*document, QPointF(pos - g.content.topLeft())); link)
                if (hooks_.linkTapped)
                    hooks_.linkTapped(row, *link);
        } else if (media_->handles(record)) {
            media_->click(record, g.content, pos, viewport());
        }
    }
}

// Tests the same resend, file and link areas as mouseReleaseEvent, so the hand appears where a
// click on them would act. Avatars and media keep the arrow. A change to one handler's areas
// belongs in the other as well.
void MessageView::mouseMoveEvent(QMouseEvent* event) {
    QListView::mouseMoveEvent(event);
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    bool pointing = false;
    if (index.isValid()) {
        const int row = index.row();
        const RowGeometry g = placedGeometry(row);
        const MessageRecord& record = model_->record(row);
        if ((g.sendState.contains(pos) && record.sending && *record.sending < 0) ||
            g.fileButton.contains(pos))
            pointing = true;
        else if (g.content.contains(pos) && !model_->isDeleted(row) &&
                 record.kind == QLatin1String("markdown"))
            pointing =
                markdown::linkAt(*markdownDocument(row), QPointF(pos - g.content.topLeft())).has_value();
    }
    viewport()->setCursor(pointing ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void MessageView::contextMenuEvent(QContextMenuEvent* event) {
    if (event->reason() == QContextMenuEvent::Mouse) {
        const QModelIndex index = indexAt(event->pos());
        // The mouse opens the menu on a bubble only; the avatar, header and free space beside it
        // give none.
        if (!index.isValid() || !placedGeometry(index.row()).bubble.contains(event->pos()))
            return;
        // Makes the clicked row current, so the keyboard continues from the message whose menu was
        // opened.
        setCurrentIndex(index);
        if (hooks_.openMenu)
            hooks_.openMenu(index.row(), event->globalPos());
        return;
    }
    // A request from the keyboard belongs to the current row, wherever the pointer is.
    openMenuForCurrent();
}

void MessageView::openMenuForCurrent() {
    const QModelIndex index = currentIndex();
    if (!index.isValid() || !hooks_.openMenu)
        return;
    // Scrolling comes before the geometry is taken; otherwise the menu would open where the bubble
    // was before.
    scrollTo(index);
    const RowGeometry g = placedGeometry(index.row());
    hooks_.openMenu(index.row(), viewport()->mapToGlobal(g.bubble.bottomLeft()));
}

// The keyboard's counterpart to a click: it picks the one main action of a row, since there is no
// position to tell its parts apart. A pending message that can be resent comes first, whatever its
// kind.
void MessageView::activateRow(int row) {
    if (row < 0 || row >= model_->rowCount())
        return;
    const MessageRecord& record = model_->record(row);
    if (record.sending && *record.sending < 0 && model_->isPending(row)) {
        if (hooks_.resend)
            hooks_.resend(row);
        return;
    }
    if (model_->isDeleted(row))
        return;
    if (record.kind == QLatin1String("markdown")) {
        const QList<markdown::Link> found = markdown::links(*markdownDocument(row));
        if (found.isEmpty() || !hooks_.linkTapped)
            return;
        // A single link opens directly; with several, a menu asks which one.
        if (found.size() == 1) {
            hooks_.linkTapped(row, found.first());
            return;
        }
        auto* menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("linkMenu"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (const markdown::Link& link : found) {
            // Another member's text: no "&" of it may turn into a shortcut mark.
            QString label = link.text.isEmpty() ? link.target : link.text;
            label.replace(u'&', QStringLiteral("&&"));
            QAction* action = menu->addAction(label);
            // The link is captured by copy, because the list found is gone by the time an item is
            // chosen. The row is checked again, as the list may have become shorter while the menu
            // was open.
            connect(action, &QAction::triggered, this, [this, row, link] {
                if (hooks_.linkTapped && row < model_->rowCount())
                    hooks_.linkTapped(row, link);
            });
        }
        menu->popup(viewport()->mapToGlobal(placedGeometry(row).bubble.bottomLeft()));
        // Preselects the first link, so Enter or the arrow keys work at once.
        menu->setActiveAction(menu->actions().constFirst());
        return;
    }
    // Asked before the file case, so a file that the media part handles is activated there and not
    // saved.
    if (media_->handles(record)) {
        media_->activate(record, viewport());
        return;
    }
    if (record.kind == QLatin1String("file") && !record.sending && hooks_.saveAttachment)
        hooks_.saveAttachment(row);
}

void MessageView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // With no current row these keys go on to the base class.
        if (currentIndex().isValid()) {
            activateRow(currentIndex().row());
            event->accept();
            return;
        }
        break;
    case Qt::Key_Menu:
        openMenuForCurrent();
        event->accept();
        return;
    case Qt::Key_F10:
        // Only Shift+F10 opens the menu; plain F10 is left to the base class.
        if (event->modifiers() & Qt::ShiftModifier) {
            openMenuForCurrent();
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    QListView::keyPressEvent(event);
}

void MessageView::focusInEvent(QFocusEvent* event) {
    // The keyboard starts at the newest message.
    if (!currentIndex().isValid() && model_->rowCount() > 0)
        setCurrentIndex(model_->index(model_->rowCount() - 1));
    QListView::focusInEvent(event);
}

// Scrolling, new rows and new heights all lead to a repaint, so this is where embedded widgets are
// asked to follow. They are moved later, as moving or showing child widgets during a paint could
// set off further painting.
void MessageView::paintEvent(QPaintEvent* event) {
    QListView::paintEvent(event);
    scheduleLiveWidgets();
}

void MessageView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    loading_->move((viewport()->width() - loading_->width()) / 2, 6);
    scheduleLiveWidgets();
}

void MessageView::changeEvent(QEvent* event) {
    QListView::changeEvent(event);
    // Rendered documents are built from the font and the palette, so a change of colors alone also
    // makes them stale.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        clearCaches();
        scheduleDelayedItemsLayout();
    }
}

// Merges the requests of one event loop turn into a single pass. The timer is bound to this view
// and does not fire once it is gone.
void MessageView::scheduleLiveWidgets() {
    if (liveQueued_)
        return;
    liveQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before placing, so a request made during the pass is queued and not lost.
        liveQueued_ = false;
        placeLiveWidgets();
    });
}

// Walks the rows from the top of the viewport to its lower edge, puts each row's widget over its
// content box and hides the widgets of rows out of view. Only visible rows are asked for a widget,
// so a long history does not create one for each of its media messages.
void MessageView::placeLiveWidgets() {
    const QRect visible = viewport()->rect();
    QSet<QString> shown;
    const QModelIndex first = indexAt(visible.topLeft());
    if (first.isValid()) {
        for (int row = first.row(); row < model_->rowCount(); ++row) {
            const QRect rect = visualRect(model_->index(row));
            if (rect.top() > visible.bottom())
                break;
            const MessageRecord& record = model_->record(row);
            if (model_->isDeleted(row) || !media_->handles(record))
                continue;
            const QString key = model_->rowKey(row);
            if (!liveAsked_.contains(key)) {
                // Each key is asked once, even when the answer is null; a widget that is ready
                // later arrives through the callback set in setMediaContent.
                liveAsked_.insert(key);
                if (QWidget* widget = media_->liveWidget(record, viewport()))
                    live_.insert(key, widget);
            }
            // Null when the row has no widget or when its widget was deleted elsewhere, which the
            // QPointer notices.
            QPointer<QWidget> widget = live_.value(key);
            if (!widget)
                continue;
            shown.insert(key);
            const QRect box = placedGeometry(row).content;
            // Left alone when already in place, because every paint schedules this pass again.
            if (widget->geometry() != box)
                widget->setGeometry(box);
            if (!widget->isVisible())
                widget->show();
        }
    }
    // Widgets out of view are hidden, not deleted, so scrolling back shows the same one in its
    // former state.
    for (auto it = live_.cbegin(); it != live_.cend(); ++it)
        if (it.value() && !shown.contains(it.key()) && it.value()->isVisible())
            it.value()->hide();
}

} // namespace vesk
