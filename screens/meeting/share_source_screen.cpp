/*
 * Builds a page that shows capture sources as cards and hands the picked source's id to the
 * navigator. The list reads its rows from the model inside the page's state object, and the
 * delegate takes name and thumbnail by role while painting, so a row signal from the model is
 * enough to update a card. A click and a confirming key both leave the list as the picked signal,
 * which the page turns into popWith. The constructor connects everything before it starts loading,
 * and the destructor tells the state to stop.
 */
#include "share_source_screen.h"

#include "screens/home/fading_text.h"
#include "screens/home/home_app_bar.h"
#include "screens/home/home_icons.h"
#include "ui/buttons.h"
#include "ui/navigator.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace vesk {

namespace {

constexpr int kCardSide = 240;
constexpr int kRunGap = 30;
constexpr int kNamePadding = 10;

// Judges the theme by contrast, so a custom palette works too: a window colour darker than its
// text counts as dark.
bool isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

class CardDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return QSize(kCardSide, kCardSide + kRunGap);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect cell = option.rect;
        // The cell may be wider than the card: a 261 pixel cell leaves 10.5 on either side. The
        // card starts at the cell's top, so the run gap falls below it.
        const QRectF card(cell.x() + (cell.width() - kCardSide) / 2.0, cell.y(), kCardSide, kCardSide);
        const QPalette& palette = option.palette;
        const bool dark = isDark(palette);
        QPainterPath shape;
        shape.addRoundedRect(card, 4, 4);
        p->fillPath(shape, dark ? QColor(0x30, 0x30, 0x30) : QColor(Qt::white));
        p->setPen(QPen(dark ? QColor(0x44, 0x44, 0x44) : QColor(0xdd, 0xdd, 0xdd), 1));
        p->drawPath(shape);

        // The name is another program's text: drawn as plain text, one line, fading at its end.
        const QFont font = option.font;
        const int lineHeight = QFontMetrics(font).height();
        const QRectF nameArea = card.adjusted(kNamePadding, kNamePadding, -kNamePadding, 0);
        const QRectF nameLine(nameArea.topLeft(), QSizeF(nameArea.width(), lineHeight));
        const QString name = index.data(Qt::DisplayRole).toString();
        paintFadingLines(*p, nameLine, fadingLines({TextSpan{name, {}}}, 1), font,
                         palette.color(QPalette::Text));

        // The picture takes the rest of the card under the name. With a 20 pixel line the name
        // ends at 30, and the picture runs from 40 to 240.
        const QRectF picture(card.left(), nameLine.bottom() + kNamePadding, card.width(),
                             card.bottom() - nameLine.bottom() - kNamePadding);
        // The picture reaches the card's lower corners; without the clip it would square them off.
        p->setClipPath(shape);
        const QImage thumbnail = index.data(ShareSourceModel::ThumbnailRole).value<QImage>();
        if (thumbnail.isNull()) {
            p->fillRect(picture, Qt::black);
        } else {
            p->setRenderHint(QPainter::SmoothPixmapTransform);
            p->drawImage(picture, thumbnail);
        }
        // The focus ring lies 3 pixels outside the card, so a clip still in force would cut it
        // away.
        p->setClipping(false);
        if (option.state & QStyle::State_HasFocus)
            paintFocusRing(*p, card.adjusted(-3, -3, 3, 3), palette.color(QPalette::Highlight), 7);
        p->restore();
    }
};

} // namespace

ShareSourceList::ShareSourceList(QWidget* parent) : QListView(parent) {
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    // Icon mode by itself lets the user drag items about; Static pins the cards to the grid.
    setMovement(QListView::Static);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSpacing(0);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A view does not own its delegate, so the parent given here is what deletes it.
    setItemDelegate(new CardDelegate(this));
    // The cards sit on the page's own background.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setMouseTracking(true);
    connect(this, &QListView::clicked, this, &ShareSourceList::picked);
    setGridSize(QSize(kCardSide, kCardSide + kRunGap));
}

void ShareSourceList::layOutGrid() {
    // Each run's cards get equal cells, so the space around each card is the same. The scroll bar's
    // room is always kept, so that its coming and going does not change the runs.
    const int bar = verticalScrollBar()->isVisible() ? 0 : style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // A viewport narrower than a card still counts as 240, so a cell is at least as wide as its
    // card.
    const int width = std::max(kCardSide, viewport()->width() - bar - 1);
    // With an 800 pixel viewport, a hidden bar and a bar extent of 16, width is 783, which gives 3
    // columns of 261. With the bar shown the viewport is 784 and width is 783 again.
    const int columns = std::max(1, width / kCardSide);
    const QSize grid(width / columns, kCardSide + kRunGap);
    // A new grid lays the items out again, which can show or hide the scroll bar, resize the
    // viewport and lead back here. Skipping an unchanged size ends that round.
    if (gridSize() != grid)
        setGridSize(grid);
}

void ShareSourceList::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    layOutGrid();
}

void ShareSourceList::focusInEvent(QFocusEvent* event) {
    QListView::focusInEvent(event);
    // The keyboard lands on a card, not on nothing.
    if (!currentIndex().isValid() && model() && model()->rowCount() > 0)
        setCurrentIndex(model()->index(0, 0));
}

void ShareSourceList::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Returning before the base class keeps one press from being handled twice. Without a current
    // card these keys go to the base class like other keys.
    if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) && currentIndex().isValid()) {
        emit picked(currentIndex());
        return;
    }
    QListView::keyPressEvent(event);
}

ShareSourceScreen::ShareSourceScreen(capture::DesktopCapturer* capturer, QWidget* parent)
    : QWidget(parent), state_(new ShareSourceState(capturer, this)) {
    setObjectName(QStringLiteral("shareSourceScreen"));
    // Must be set before loadShareSources, whose failure path opens its dialog here.
    state_->context = this;
    const bool zh = state_->isChinese;

    bar_ = new QWidget(this);
    bar_->setObjectName(QStringLiteral("shareSourceBar"));
    bar_->setFixedHeight(HomeAppBar::Height);
    bar_->setAutoFillBackground(true);
    back_ = new GlyphButton(Glyph::Back, bar_);
    back_->setObjectName(QStringLiteral("backButton"));
    back_->setFocusPolicy(Qt::StrongFocus);
    back_->setAccessibleName(zh ? QStringLiteral("返回") : QStringLiteral("Back"));
    title_ = new QLabel(zh ? QStringLiteral("选择画面") : QStringLiteral("Select Screen"), bar_);
    title_->setObjectName(QStringLiteral("shareSourceTitle"));
    QFont titleFont = title_->font();
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::Medium);
    title_->setFont(titleFont);
    auto* barLayout = new QHBoxLayout(bar_);
    barLayout->setContentsMargins(8, 0, 8, 0);
    barLayout->setSpacing(12);
    barLayout->addWidget(back_);
    barLayout->addWidget(title_, 1);

    list_ = new ShareSourceList(this);
    list_->setObjectName(QStringLiteral("shareSourceList"));
    list_->setModel(&state_->sources);
    list_->setAccessibleName(title_->text());

    auto* body = new QVBoxLayout();
    // The first run has no cell above it to supply a gap, so the top margin adds one: 40 in place
    // of 10.
    body->setContentsMargins(10, 10 + kRunGap, 10, 10);
    body->addWidget(list_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar_);
    layout->addLayout(body, 1);
    setTabOrder(back_, list_);

    connect(back_, &QToolButton::clicked, this, [this] {
        if (Navigator* navigator = Navigator::of(this))
            navigator->popWith();
    });
    // The id is read while the signal is delivered, because a later refresh may move the rows and
    // leave the index pointing elsewhere.
    connect(list_, &ShareSourceList::picked, this, [this](const QModelIndex& index) {
        pickShareSource(index.data(ShareSourceModel::IdRole).toString());
    });
    applyColors();
    state_->loadShareSources();
}

ShareSourceScreen::~ShareSourceScreen() {
    // Runs before QObject deletes the child state, whose own destructor then finds the work done.
    state_->disposeShareSourceScreen();
}

void ShareSourceScreen::pickShareSource(const QString& id) {
    // An index without a row yields an empty id; the page then stays open instead of returning a
    // result that names no source.
    if (id.isEmpty())
        return;
    if (Navigator* navigator = Navigator::of(this))
        navigator->popWith(id);
}

void ShareSourceScreen::applyColors() {
    QPalette bar = bar_->palette();
    // The theme is read from the application's palette, because the bar's own Window and
    // WindowText colours are replaced here and would no longer tell light from dark.
    bar.setColor(QPalette::Window, HomeAppBar::background(isDark(QApplication::palette())));
    bar.setColor(QPalette::WindowText, HomeAppBar::foreground());
    bar_->setPalette(bar);
    back_->setGlyphColor(HomeAppBar::foreground());
}

void ShareSourceScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Setting the bar's palette notifies the bar and its children, not this page, so applyColors
    // does not bring control back here.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        applyColors();
}

} // namespace vesk
