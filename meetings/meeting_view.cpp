/*
 * Paints the meeting's videos and turns clicks and keys on a thumbnail into a new main video.
 * MeetingView rebuilds from MeetingState on its changed signal and on resize: it hands renderers,
 * fit and mirroring to its VideoView widgets, which repaint when their renderer reports a frame. A
 * click on a tile goes to selectMainVideo, whose changed signal leads back to rebuild, so the
 * tiles follow the state and are not rearranged by the click itself.
 */
#include "meeting_view.h"

#include "ui/buttons.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace vesk {

VideoView::VideoView(QWidget* parent) : QWidget(parent) {
    // Qt does not clear the background under this attribute, so paintEvent must cover the whole
    // widget, which its black fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A tap chooses; the keyboard reaches it too.
    setFocusPolicy(Qt::StrongFocus);
}

VideoView::~VideoView() {
    // The renderer is shared and may outlive the view, so the listener, which captures this, has
    // to come off.
    setRenderer(nullptr);
}

void VideoView::setRenderer(std::shared_ptr<webrtc::VideoRenderer> renderer) {
    // rebuild often passes the renderer already shown; returning here leaves its listener
    // registered just once.
    if (renderer == renderer_)
        return;
    if (renderer_)
        renderer_->removeFrameListener(listener_);
    renderer_ = std::move(renderer);
    listener_ = renderer_ ? renderer_->addFrameListener([this] { update(); }) : 0;
    update();
}

void VideoView::setFit(std::optional<VideoFit> fit) {
    if (fit_ != fit) {
        fit_ = fit;
        update();
    }
}

VideoFit VideoView::effectiveFit() const {
    if (fit_)
        return *fit_;
    const QSize size = renderer_ ? renderer_->videoSize() : QSize();
    return size.height() < size.width() ? VideoFit::Cover : VideoFit::Contain;
}

void VideoView::setMirrored(bool mirrored) {
    if (mirrored_ != mirrored) {
        mirrored_ = mirrored;
        update();
    }
}

void VideoView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const QImage frame = renderer_ ? renderer_->currentFrame() : QImage();
    if (frame.isNull() || width() <= 0 || height() <= 0) {
        if (hasFocus())
            paintFocusRing(painter, QRectF(rect()).adjusted(2, 2, -2, -2), Qt::white, 4);
        return;
    }
    // A 640x480 frame in a 320x320 view becomes about 427x320 with Cover, its sides clipped, and
    // 320x240 with Contain, between black bars.
    const QSizeF scaled =
        QSizeF(frame.size())
            .scaled(size(),
                    effectiveFit() == VideoFit::Cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    QRectF target(QPointF(0, 0), scaled);
    target.moveCenter(QRectF(rect()).center());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipRect(rect());
    // Maps x to width - x: in a view 100 wide, a point at 10 lands at 90.
    if (mirrored_) {
        painter.translate(width(), 0);
        painter.scale(-1, 1);
    }
    painter.drawImage(target, frame);
    if (hasFocus()) {
        painter.resetTransform();
        paintFocusRing(painter, QRectF(rect()).adjusted(2, 2, -2, -2), Qt::white, 4);
    }
}

void VideoView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        emit clicked();
        return;
    }
    QWidget::keyPressEvent(event);
}

void VideoView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void VideoView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void VideoView::mouseReleaseEvent(QMouseEvent* event) {
    // A press that is dragged off the view before the release does not count as a click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

MeetingView::MeetingView(MeetingState& state, QWidget* parent)
    : QWidget(parent), state_(state), main_(new VideoView(this)), row_(new QWidget(this)),
      rowLayout_(new QHBoxLayout(row_)) {
    main_->setObjectName(QStringLiteral("mainVideo"));
    main_->setAccessibleName(QStringLiteral("Main video"));
    row_->setObjectName(QStringLiteral("thumbnailRow"));
    rowLayout_->setContentsMargins(5, 5, 5, 5);
    rowLayout_->setSpacing(10);
    // Tiles are inserted before this stretch, so it stays last and keeps them packed at the start
    // of the row.
    rowLayout_->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(main_, 1);
    layout->addWidget(row_);
    connect(&state_, &MeetingState::changed, this, &MeetingView::rebuild);
    rebuild();
}

void MeetingView::rebuild() {
    main_->setRenderer(state_.mesh.mainRenderer);
    main_->setFit(state_.fitOverride);
    // An empty id stands for the user's own video, the only one mirrored, and only while the
    // camera faces the user.
    main_->setMirrored(state_.facingMode == u"user" && state_.mesh.mainViewId.isEmpty());

    const auto& entries = state_.mesh.thumbnailRenderers.entries();
    while (thumbnails_.size() > entries.size())
        delete thumbnails_.takeLast();
    while (thumbnails_.size() < entries.size()) {
        auto* tile = new VideoView(row_);
        rowLayout_->insertWidget(int(thumbnails_.size()), tile);
        thumbnails_.append(tile);
        connect(tile, &VideoView::clicked, this, [this, tile] {
            // Tiles are reused by position and may show another member after a rebuild, so the key
            // is looked up at the time of the click.
            const qsizetype index = thumbnails_.indexOf(tile);
            if (index >= 0 && index < state_.mesh.thumbnailRenderers.size())
                state_.selectMainVideo(state_.mesh.thumbnailRenderers.entries()[index].first);
        });
    }
    // Six tiles fill the width; each is a square with a 5 px margin around its video.
    const int side = std::max(1, width() / 6);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        VideoView* tile = thumbnails_[i];
        tile->setObjectName(QStringLiteral("thumbnail:") + entries[i].first);
        tile->setAccessibleName(entries[i].first.isEmpty() ? QStringLiteral("Own video")
                                                           : QStringLiteral("Video %1").arg(i + 1));
        tile->setRenderer(entries[i].second);
        tile->setFit(VideoFit::Cover);
        tile->setMirrored(state_.facingMode == u"user" && entries[i].first.isEmpty());
        // At a width of 600, side is 100 and a tile 90: six tiles, five gaps of 10 and two outer
        // margins of 5 add up to 600.
        tile->setFixedSize(side - 10, side - 10);
    }
    row_->setVisible(!entries.isEmpty());
}

void MeetingView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    rebuild();
}

} // namespace vesk
