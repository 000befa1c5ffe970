#include "sticker_panel.h"

#include "transfer/local_names.h"

#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vesk {

namespace {

QString label(bool chinese, const char* english, const char* chineseText) {
    return chinese ? QString::fromUtf8(chineseText) : QString::fromUtf8(english);
}

// The turning arc shown in place of the add button while stickers are being added.
class ProgressRing : public QWidget {
public:
    explicit ProgressRing(QWidget* parent) : QWidget(parent) {
        timer_.setInterval(50);
        connect(&timer_, &QTimer::timeout, this, [this] {
            angle_ = (angle_ + 30) % 360;
            update();
        });
    }

protected:
    void showEvent(QShowEvent*) override { timer_.start(); }
    void hideEvent(QHideEvent*) override { timer_.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette().color(QPalette::Highlight), 3, Qt::SolidLine, Qt::RoundCap));
        const QRectF box = QRectF(rect()).adjusted(18, 18, -18, -18);
        p.drawArc(box, -angle_ * 16, 270 * 16);
    }

private:
    QTimer timer_;
    int angle_ = 0;
};

// A plus in a box, in the muted grey of the theme.
QIcon addIcon(const QPalette& palette) {
    QPixmap pixmap(36, 36);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QColor grey = palette.color(QPalette::PlaceholderText);
    p.setPen(QPen(grey, 2.5));
    p.drawRoundedRect(QRectF(3, 3, 30, 30), 5, 5);
    p.drawLine(QPointF(18, 10), QPointF(18, 26));
    p.drawLine(QPointF(10, 18), QPointF(26, 18));
    return QIcon(pixmap);
}

} // namespace

StickerPanel::StickerPanel(bool chinese, QWidget* parent) : QWidget(parent), chinese_(chinese) {
    setObjectName(QStringLiteral("stickerPanel"));
    setFixedHeight(PanelHeight);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(false);
    content_ = new QWidget;
    scroll_->setWidget(content_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll_);

    add_ = new QToolButton(content_);
    add_->setObjectName(QStringLiteral("addStickerButton"));
    add_->setFixedSize(AddCellSize, AddCellSize);
    add_->setIconSize(QSize(36, 36));
    add_->setIcon(addIcon(palette()));
    add_->setAutoRaise(true);
    add_->setToolTip(label(chinese_, "Add stickers", "添加表情"));
    add_->setAccessibleName(label(chinese_, "Add stickers", "添加表情"));
    add_->installEventFilter(this);
    connect(add_, &QToolButton::clicked, this, &StickerPanel::addRequested);
    ring_ = new ProgressRing(content_);
    ring_->setObjectName(QStringLiteral("stickerProgress"));
    ring_->setFixedSize(AddCellSize, AddCellSize);
    ring_->setAccessibleName(label(chinese_, "Adding stickers", "正在添加表情"));
    ring_->hide();
    place();
}

void StickerPanel::setStickers(const SqlRows& stickers, const QString& dataDir, bool busy) {
    const bool same = stickers == stickers_ && dataDir == dataDir_;
    if (!same) {
        const bool addHadFocus = add_->hasFocus();
        qDeleteAll(tiles_);
        tiles_.clear();
        stickers_ = stickers;
        dataDir_ = dataDir;
        QWidget* previous = nullptr;
        for (const SqlRow& sticker : stickers_) {
            auto* tile = new QToolButton(content_);
            tile->setObjectName(QStringLiteral("stickerTile"));
            tile->setFixedSize(TileSize, TileSize);
            tile->setIconSize(QSize(TileSize - 4, TileSize - 4));
            tile->setAutoRaise(true);
            const QString localFile = sticker.value(QStringLiteral("LocalFile")).toString();
            QPixmap image;
            if (!dataDir_.isEmpty())
                image.load(localPath(dataDir_, localFile));
            if (!image.isNull())
                tile->setIcon(
                    QIcon(image.scaled(tile->iconSize(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
            else
                tile->setText(QStringLiteral("?"));
            const QString name = sticker.value(QStringLiteral("FileName")).toString();
            tile->setAccessibleName(label(chinese_, "Sticker", "表情") + QStringLiteral(" ") + name);
            // The name may come from another member's message: always shown as plain text.
            tile->setToolTip(QStringLiteral("<p style='white-space:pre'>%1</p>").arg(name.toHtmlEscaped()));
            tile->setContextMenuPolicy(Qt::CustomContextMenu);
            tile->installEventFilter(this);
            connect(tile, &QToolButton::clicked, this, [this, sticker] { emit stickerChosen(sticker); });
            connect(tile, &QToolButton::customContextMenuRequested, this,
                    [this, tile](const QPoint& at) { openMenu(tile, at); });
            if (previous)
                setTabOrder(previous, tile);
            previous = tile;
            tile->show();
            tiles_.append(tile);
        }
        if (previous)
            setTabOrder(previous, add_);
        if (addHadFocus)
            add_->setFocus();
    }
    // The ring holds the keyboard's place while it stands in for the add button.
    if (busy && add_->hasFocus()) {
        ring_->setFocusPolicy(Qt::StrongFocus);
        ring_->setVisible(true);
        ring_->setFocus();
    }
    const bool ringHadFocus = ring_->hasFocus();
    add_->setVisible(!busy);
    ring_->setVisible(busy);
    if (!busy && ringHadFocus)
        add_->setFocus();
    place();
}

void StickerPanel::focusFirst() {
    if (!tiles_.isEmpty())
        tiles_.first()->setFocus(Qt::TabFocusReason);
    else if (add_->isVisible())
        add_->setFocus(Qt::TabFocusReason);
}

void StickerPanel::openMenu(QToolButton* tile, const QPoint& at) {
    const qsizetype index = tiles_.indexOf(tile);
    if (index < 0)
        return;
    const SqlRow sticker = stickers_.at(index);
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("stickerMenu"));
    QAction* remove =
        menu.addAction(QIcon::fromTheme(QStringLiteral("user-trash")), label(chinese_, "Remove", "移除"));
    if (menu.exec(tile->mapToGlobal(at)) == remove)
        emit removeRequested(sticker);
}

void StickerPanel::place() {
    const int width = std::max(scroll_->viewport()->width(), TileSize + 2 * Gap);
    int x = Gap;
    int y = Gap;
    int rowHeight = 0;
    auto put = [&](QWidget* w) {
        if (x > Gap && x + w->width() > width - Gap) {
            x = Gap;
            y += rowHeight + Gap;
            rowHeight = 0;
        }
        w->move(x, y);
        x += w->width() + Gap;
        rowHeight = std::max(rowHeight, w->height());
    };
    for (QToolButton* tile : std::as_const(tiles_))
        put(tile);
    put(add_);
    ring_->move(add_->pos());
    content_->resize(width, y + rowHeight + Gap);
}

void StickerPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

bool StickerPanel::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            emit closeRequested();
            return true;
        }
        // Enter presses a tile like Space does.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            qobject_cast<QToolButton*>(watched)) {
            static_cast<QToolButton*>(watched)->click();
            return true;
        }
    }
    if (event->type() == QEvent::FocusIn)
        if (auto* w = qobject_cast<QWidget*>(watched))
            scroll_->ensureWidgetVisible(w, Gap, Gap);
    return QWidget::eventFilter(watched, event);
}

} // namespace vesk
