/*
 * Shows a keyword field and the matching messages of one chat as a list of bubbles. The search
 * state owns the keyword, the busy flag and the result model; the screen feeds it input and
 * redraws on its signals. A delegate measures and paints each row from a cached text document, and
 * asks the model to fetch a row when it has to paint one that isn't read yet. Avatars and member
 * names arrive later and only cause a repaint. The context menu is handled in an event filter, so
 * that it opens on a bubble and not on the empty space beside it.
 */
#include "message_search_screen.h"

#include "core/clock.h"
#include "markdown/markdown_document.h"
#include "result_bubble.h"
#include "screens/common/page_bar.h"
#include "screens/home/fading_text.h"
#include "screens/home/progress_ring.h"
#include "screens/members/avatar_images.h"
#include "ui/error_display.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCache>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QTreeView>
#include <QVBoxLayout>

namespace vesk {

namespace {

// These sizes are shared by measuring, painting and hit testing, which have to agree. A row with
// one 20 pixel line is 20 + 20 + 4 + 20 + 20 = 84 high.
constexpr int kPad = 10;
constexpr int kAvatar = 40;
constexpr int kNameHeight = 20;
constexpr int kBubblePad = 10;

// Two overlapping sheets, in the menu's text colour.
QIcon copyIcon(const QColor& color) {
    // Twice the pixels at a device pixel ratio of 2 give a sharp icon on dense displays, while the
    // drawing below still uses 20 by 20 coordinates.
    QPixmap pixmap(QSize(20, 20) * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.6));
    p.drawRoundedRect(QRectF(3, 6, 10, 11), 1.5, 1.5);
    p.drawLine(QPointF(7, 3), QPointF(16, 3));
    p.drawLine(QPointF(16, 3), QPointF(16, 13));
    return QIcon(pixmap);
}

// Left edge of the name and bubble column: 10 + 40 + 12 = 62 pixels from the row's edge.
int columnLeft() {
    return kPad + kAvatar + 12;
}

// Draws a result row and answers where its bubble lies. All methods go through document() for the
// laid-out text, so height, bubble width and painted text come from the same layout.
class ResultDelegate : public QStyledItemDelegate {
public:
    ResultDelegate(SearchState* state, AvatarImages* avatars, QTreeView* view)
        : QStyledItemDelegate(view), state_(state), avatars_(avatars), view_(view) {
        // Documents are inserted with the default cost of 1, so this keeps up to 300 rows laid
        // out.
        documents_.setMaxCost(300);
    }

    // The cache is keyed by row number, so it has to be emptied when the model resets; otherwise a
    // new search would show texts of the old one.
    void forget() { documents_.clear(); }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const int width = view_->viewport()->width();
        const MessageRecord* record = state_->results()->record(index.row());
        // Rows not read yet are measured with one line; only painting reads them.
        if (!record)
            return {width, kPad * 2 + kNameHeight + 4 + kBubblePad * 2 + 20};
        const QTextDocument* doc = document(index.row(), *record, width);
        return {width, kPad * 2 + kNameHeight + 4 + kBubblePad * 2 + std::max(20, int(doc->size().height()))};
    }

    // Shrinks the bubble to its text, up to the column's full width. An ideal text width of 100
    // gives 100 + 20 + 1 = 121. A row not read yet counts as full width.
    QRect bubbleRect(const QRect& row, const QModelIndex& index) const {
        const MessageRecord* record = state_->results()->record(index.row());
        const int left = row.left() + columnLeft();
        const int top = row.top() + kPad + kNameHeight + 4;
        const int maxWidth = row.right() - kPad - left;
        int width = maxWidth;
        if (record) {
            const QTextDocument* doc = document(index.row(), *record, view_->viewport()->width());
            width = std::min(maxWidth, int(doc->idealWidth()) + 2 * kBubblePad + 1);
        }
        // The lower bound of 28 pixels keeps a bubble visible even when its text is empty.
        return QRect(left, top, std::max(width, 2 * kBubblePad + 8), row.bottom() - kPad - top);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect r = option.rect;
        const QColor text = option.palette.color(QPalette::WindowText);
        if (option.state & QStyle::State_HasFocus && view_->hasFocus()) {
            QColor focus = option.palette.color(QPalette::Highlight);
            focus.setAlphaF(0.14);
            painter->fillRect(r, focus);
        }
        const MessageRecord* record = state_->results()->record(index.row());
        if (!record) {
            // Reading is started from here so that only rows which come into view are loaded. The
            // row stays blank for this pass.
            state_->results()->fetchRow(index.row());
            painter->restore();
            return;
        }
        // Avatar: the image once the lookup yields one, else the letter of the message's Name.
        QPointer<SearchState> state(state_);
        // Copied because the lookup below may run after the record pointer is no longer valid. The
        // guarded state pointer covers the state's own lifetime in the same way.
        const QString userUuid = record->userUuid;
        const QPixmap image = avatars_->image(
            userUuid, [state, userUuid] { return state ? state->avatarOf(userUuid) : noAvatar(); });
        paintAvatarCircle(*painter, QRectF(r.left() + kPad, r.top() + kPad, kAvatar, kAvatar), image,
                          avatarLetter(record->name));

        // Name and time.
        const int left = r.left() + columnLeft();
        QFont small = option.font;
        small.setPixelSize(12);
        const QString time = formatMessageTime(record->createdAt, state_->isChinese);
        const int timeWidth = QFontMetrics(small).horizontalAdvance(time);
        QFont bold = option.font;
        bold.setPixelSize(14);
        bold.setBold(true);
        // The member's looked-up name wins over the one stored in the message. Until it arrives
        // the stored name is shown, and its arrival repaints the list.
        const QString name = state_->memberName(record->userUuid).value_or(record->name);
        // The name gives up the width of the time and an 8 pixel gap, and fades out where it would
        // run into them.
        paintFadingLines(*painter,
                         QRectF(left, r.top() + kPad, r.right() - kPad - left - timeWidth - 8, kNameHeight),
                         fadingLines({TextSpan{name, {}}}, 1), bold, text);
        painter->setFont(small);
        painter->setPen(option.palette.color(QPalette::PlaceholderText));
        painter->drawText(QRect(r.right() - kPad - timeWidth, r.top() + kPad, timeWidth, kNameHeight),
                          Qt::AlignRight | Qt::AlignVCenter, time);

        // The bubble: square corners for this user's own messages.
        const QRect bubble = bubbleRect(r, index);
        const bool own = state_->isOwn(*record);
        QColor face = own ? option.palette.color(QPalette::Highlight) : text;
        face.setAlphaF(own ? 0.22 : 0.08);
        QPainterPath shape;
        const qreal radius = own ? 0 : 10;
        shape.addRoundedRect(QRectF(bubble), radius, radius);
        painter->fillPath(shape, face);
        const QTextDocument* doc = document(index.row(), *record, view_->viewport()->width());
        // The document draws from its own origin, so the painter is moved to the bubble's inner
        // corner; the final restore undoes this.
        painter->translate(bubble.left() + kBubblePad, bubble.top() + kBubblePad);
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette = option.palette;
        context.palette.setColor(QPalette::Text, text);
        doc->documentLayout()->draw(painter, context);
        markdown::paintQuoteBars(*painter, *doc, option.palette.color(QPalette::Mid));
        painter->restore();
    }

private:
    // Gives the avatar lookup a task of the same type to return when the search state is already
    // gone.
    static QCoro::Task<std::optional<LocalCopy>> noAvatar() { co_return std::nullopt; }

    // Returns the row's document laid out for the current view width, building it on first use. A
    // 400 pixel view leaves 400 - 62 - 10 - 20 = 308 for text, and the width never drops below 40.
    // The cache owns the result, and a later insert may evict it, so callers must not hold on to
    // the pointer.
    const QTextDocument* document(int row, const MessageRecord& record, int viewWidth) const {
        const int width = std::max(40, viewWidth - columnLeft() - kPad - 2 * kBubblePad);
        QTextDocument* doc = documents_.object(row);
        if (!doc) {
            // Ownership passes from the smart pointer to the cache on the next line.
            doc = resultBubbleDocument(record, view_->font(), view_->palette()).release();
            documents_.insert(row, doc);
        }
        // Setting the width lays the text out again, so it is skipped unless the document is new
        // or the view was resized.
        if (doc->textWidth() != width)
            doc->setTextWidth(width);
        return doc;
    }

    SearchState* state_;
    AvatarImages* avatars_;
    QTreeView* view_;
    mutable QCache<int, QTextDocument> documents_;
};

} // namespace

MessageSearchScreen::MessageSearchScreen(QString token, ChatRow chat, SearchServices services,
                                         QWidget* parent)
    : QWidget(parent), state_(new SearchState(std::move(token), std::move(chat), std::move(services), this)),
      avatars_(new AvatarImages(this)) {
    setObjectName(QStringLiteral("messageSearchScreen"));
    state_->context = this;
    const SearchState& s = *state_;

    bar_ = new PageBar(this);
    // The search box takes the place of the bar's title.
    bar_->title()->hide();
    box_ = new QStackedWidget(bar_);
    box_->setFixedHeight(50);
    field_ = new QLineEdit(box_);
    field_->setObjectName(QStringLiteral("keywordField"));
    field_->setPlaceholderText(s.label("Keyword", "关键词"));
    field_->setAccessibleName(s.label("Keyword", "关键词"));
    field_->setFixedHeight(40);
    field_->setStyleSheet(QStringLiteral("QLineEdit { border: none; border-radius: 20px; padding: 0 16px;"
                                         " background: #E0E0E0; color: #212121; font-size: 15px; }"
                                         "QLineEdit:focus { border: 2px solid #FFFFFF; }"));
    auto* fieldPage = new QWidget(box_);
    auto* fieldLayout = new QVBoxLayout(fieldPage);
    fieldLayout->setContentsMargins(0, 5, 0, 5);
    fieldLayout->addWidget(field_);
    ring_ = new ProgressRing(25, 2, box_);
    ring_->setObjectName(QStringLiteral("searchRing"));
    ring_->setColor(Qt::white);
    ring_->setAccessibleName(s.label("Searching", "正在搜索"));
    auto* ringPage = new QWidget(box_);
    auto* ringLayout = new QHBoxLayout(ringPage);
    ringLayout->addWidget(ring_, 0, Qt::AlignCenter);
    ring_->setFixedSize(25, 25);
    // Page 0 is the field and page 1 the ring; redraw picks between them by index.
    box_->addWidget(fieldPage);
    box_->addWidget(ringPage);
    bar_->addTrailing(box_, 1);

    list_ = new QTreeView(this);
    list_->setObjectName(QStringLiteral("searchResults"));
    list_->setAccessibleName(s.label("Search results", "搜索结果"));
    list_->setHeaderHidden(true);
    list_->setRootIsDecorated(false);
    list_->setItemsExpandable(false);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Per item, the view measures only the rows it shows, however many matches there are.
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    // Bubbles differ in height, so the view has to ask for each row's size and not reuse that of
    // the first.
    list_->setUniformRowHeights(false);
    list_->setContextMenuPolicy(Qt::DefaultContextMenu);
    list_->setModel(state_->results());
    auto* delegate = new ResultDelegate(state_, avatars_, list_);
    list_->setItemDelegate(delegate);
    // Both objects are filtered because a mouse request for a menu reaches the viewport, while the
    // menu key goes to the list, which holds the focus.
    list_->viewport()->installEventFilter(this);
    list_->installEventFilter(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar_);
    layout->addWidget(list_, 1);
    // The field is not focused when the page opens.
    setFocusProxy(bar_->backButton());
    setTabOrder(bar_->backButton(), field_);
    setTabOrder(field_, list_);

    // Follows each edit, so the state's keyword already matches the field when Return starts a
    // search.
    connect(field_, &QLineEdit::textChanged, state_, [this](const QString& text) { state_->keyword = text; });
    connect(field_, &QLineEdit::returnPressed, state_, [this] { state_->runSearch(); });
    connect(state_, &SearchState::changed, this, &MessageSearchScreen::redraw);
    connect(state_->results(), &QAbstractItemModel::modelReset, this, [delegate] { delegate->forget(); });
    connect(state_, &SearchState::memberNameArrived, list_->viewport(), qOverload<>(&QWidget::update));
    connect(avatars_, &AvatarImages::arrived, list_->viewport(), qOverload<>(&QWidget::update));
    // The widgets are brought in line with the state, and all signals are connected, before the
    // state starts its work.
    redraw();
    state_->start();
}

void MessageSearchScreen::redraw() {
    // Read before the page switch, since hiding the field takes the focus away from it.
    const bool hadFocus = field_->hasFocus();
    box_->setCurrentIndex(state_->busy ? 1 : 0);
    // The ring stands in for the field; the list takes the keyboard meanwhile, from its first row.
    if (hadFocus && state_->busy)
        list_->setFocus();
    // Gives keyboard users a starting row once results are in, but leaves an existing current row
    // alone.
    if (!state_->busy && list_->hasFocus() && state_->results()->rowCount() > 0 &&
        !list_->currentIndex().isValid())
        list_->setCurrentIndex(state_->results()->index(0, 0));
}

// The result is in viewport coordinates. The cast holds because the constructor installs a
// ResultDelegate and nothing here replaces it.
QRect MessageSearchScreen::bubbleRect(int row) const {
    const QModelIndex index = state_->results()->index(row, 0);
    auto* delegate = static_cast<ResultDelegate*>(list_->itemDelegate());
    return delegate->bubbleRect(list_->visualRect(index), index);
}

// Copies the message's stored text, not the rendered form. A record without text puts an empty
// string on the clipboard, and a row with no record does nothing.
void MessageSearchScreen::copyMessageText(int row) {
    const MessageRecord* record = state_->results()->record(row);
    if (!record)
        return;
    QGuiApplication::clipboard()->setText(record->text.value_or(QString()));
    showSnackMessage(this, state_->label("Copied", "已复制"));
}

// Opens nothing for a row that isn't read yet. The action carries the row number and looks the
// record up again when chosen, because exec runs an event loop in which the results may change.
void MessageSearchScreen::openMenu(int row, const QPoint& globalPos) {
    if (!state_->results()->record(row))
        return;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("bubbleMenu"));
    QAction* copy =
        menu.addAction(copyIcon(menu.palette().color(QPalette::WindowText)), state_->label("Copy", "复制"));
    copy->setObjectName(QStringLiteral("copyAction"));
    connect(copy, &QAction::triggered, this, [this, row] { copyMessageText(row); });
    menu.exec(globalPos);
}

// Takes over context menu events of the list and its viewport and passes the rest on. Those events
// are consumed even when no menu opens, so the view's own handling doesn't run.
bool MessageSearchScreen::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ContextMenu && (watched == list_->viewport() || watched == list_)) {
        auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        if (menuEvent->reason() == QContextMenuEvent::Keyboard) {
            // The menu key opens the current row's menu at its bubble.
            const int row = list_->currentIndex().row();
            // The row is -1 while the list has no current index, and then no menu opens.
            if (row >= 0)
                openMenu(row, list_->viewport()->mapToGlobal(bubbleRect(row).center()));
            return true;
        }
        // An event that reached the list itself carries list coordinates, while indexAt and
        // bubbleRect work in those of the viewport.
        const QPoint pos =
            watched == list_ ? list_->viewport()->mapFrom(list_, menuEvent->pos()) : menuEvent->pos();
        const QModelIndex index = list_->indexAt(pos);
        // A click on the avatar, the name or the space beside a bubble opens nothing.
        if (index.isValid() && bubbleRect(index.row()).contains(pos))
            openMenu(index.row(), menuEvent->globalPos());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

QWidget* createSearchScreen(const QString& token, const ChatRow& chat) {
    return new MessageSearchScreen(token, chat);
}

} // namespace vesk
