// The zoomable view of one picture that the image preview shows: fitted at first, zoomed by the
// wheel, a pinch or the keyboard about the point under it, panned by dragging or the arrow keys,
// and always kept on screen.
#include "pan_zoom_service.h"

#include <algorithm>
#include <cmath>
#include <QGestureEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPinchGesture>
#include <QWheelEvent>
#include <QWidget>

namespace vesk::preview {

namespace {

// Upper limit for zoomAbout(), in view units per picture pixel. It must stay at or above 1, the
// largest value fitScale() returns, because std::clamp needs ordered bounds.
constexpr double kMaxScale = 16.0;
// The factor of one wheel notch or key press; three of them nearly double the picture (1.25³ ≈
// 1.95).
constexpr double kStep = 1.25;
constexpr double kPanStep = 48.0;

// A picture point p is drawn at offset_ + p * scale_. Zooming and panning change these two and
// then call clamp(), which puts the offset back within its limits.
class PanZoomWidget final : public QWidget, public PanZoomView {
public:
    explicit PanZoomWidget(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("panZoomView"));
        // Key presses reach the widget only while it has focus, which this lets it take by click
        // or Tab.
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_AcceptTouchEvents);
        grabGesture(Qt::PinchGesture);
        setCursor(Qt::OpenHandCursor);
    }

    QWidget* widget() override { return this; }

    // A new picture drops the earlier zoom and pan. A null one is accepted and leaves an empty
    // view at scale 1.
    void setImage(const QImage& image) override {
        image_ = image;
        fitted_ = true;
        fit();
    }

    void zoomBy(double factor) override { zoomAbout(QPointF(width() / 2.0, height() / 2.0), factor); }

    // Moves the picture, not the view: a positive dx shifts it to the right.
    void panBy(double dx, double dy) override {
        offset_ += QPointF(dx, dy);
        fitted_ = false;
        clamp();
        update();
    }

    void fit() override {
        fitted_ = true;
        // Guards the divisions below, since a null picture has no width and a view may not have
        // its size yet.
        if (image_.isNull() || width() <= 0 || height() <= 0) {
            scale_ = 1;
            offset_ = {};
            update();
            return;
        }
        // The 1.0 keeps a small picture from being enlarged. A 4000×3000 picture in a 1000×600
        // view gets min(1, 0.25, 0.2) = 0.2, so it shows as 800×600 at offset (100, 0).
        scale_ = std::min({1.0, double(width()) / image_.width(), double(height()) / image_.height()});
        centre();
        update();
    }

    double scale() const override { return scale_; }
    QPointF offset() const override { return offset_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (image_.isNull())
            return;
        // From twice the size upwards smoothing is off, so single pixels show as sharp squares.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, scale_ < 2.0);
        painter.drawImage(QRectF(offset_, QSizeF(image_.size()) * scale_), image_);
    }

    void resizeEvent(QResizeEvent*) override {
        // A fitted picture follows the view's size; a zoomed one keeps its scale and only has its
        // offset corrected.
        if (fitted_)
            fit();
        else
            clamp();
    }

    void wheelEvent(QWheelEvent* event) override {
        // Qt reports 120 for one wheel notch. Finer devices send parts of that, and the power
        // makes them add up: two events of 60 zoom as far as one of 120.
        const double steps = event->angleDelta().y() / 120.0;
        if (steps == 0)
            return;
        zoomAbout(event->position(), std::pow(kStep, steps));
        event->accept();
    }

    bool event(QEvent* event) override {
        if (event->type() == QEvent::Gesture) {
            auto* gestures = static_cast<QGestureEvent*>(event);
            if (auto* pinch = static_cast<QPinchGesture*>(gestures->gesture(Qt::PinchGesture))) {
                // The factor is relative to the previous pinch event, so it multiplies the current
                // scale each time.
                if (pinch->changeFlags() & QPinchGesture::ScaleFactorChanged)
                    zoomAbout(mapFromGlobal(pinch->centerPoint().toPoint()), pinch->scaleFactor());
                gestures->accept(pinch);
                return true;
            }
        }
        if (event->type() == QEvent::NativeGesture) {
            auto* native = static_cast<QNativeGestureEvent*>(event);
            if (native->gestureType() == Qt::ZoomNativeGesture) {
                // The native value is a change, not a factor: 0.1 means 1.1 times. A sum of zero
                // or less is ignored by zoomAbout().
                zoomAbout(native->position(), 1.0 + native->value());
                return true;
            }
        }
        // The base class hands paint, mouse, wheel and key events to their handlers, so everything
        // not used above must go through it.
        return QWidget::event(event);
    }

    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            dragFrom_ = event->position();
            dragging_ = true;
            setCursor(Qt::ClosedHandCursor);
        }
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!dragging_)
            return;
        const QPointF delta = event->position() - dragFrom_;
        // Moved on with each event, so panBy() gets only the step since the last one.
        dragFrom_ = event->position();
        panBy(delta.x(), delta.y());
    }
    void mouseReleaseEvent(QMouseEvent*) override {
        dragging_ = false;
        setCursor(Qt::OpenHandCursor);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        // From the fitted state this goes to scale 2, for example by a factor of 10 from 0.2. The
        // 0.01 caps the factor at 200 for huge pictures.
        if (fitted_)
            zoomAbout(event->position(), 2.0 / std::max(scale_, 0.01));
        else
            fit();
    }

    void keyPressEvent(QKeyEvent* event) override {
        switch (event->key()) {
        case Qt::Key_Plus:
        // On many keyboards the plus sign is on the equals key, so it works without Shift.
        case Qt::Key_Equal:
            zoomBy(kStep);
            return;
        case Qt::Key_Minus:
            zoomBy(1 / kStep);
            return;
        case Qt::Key_0:
            fit();
            return;
        case Qt::Key_1:
            // Back to one view unit per picture pixel: at scale 0.2 the factor is 5. zoomAbout()
            // still applies its limits.
            zoomBy(1.0 / scale_);
            return;
        case Qt::Key_Left:
            // The arrow names the direction to look in, so the picture moves the opposite way.
            panBy(kPanStep, 0);
            return;
        case Qt::Key_Right:
            panBy(-kPanStep, 0);
            return;
        case Qt::Key_Up:
            panBy(0, kPanStep);
            return;
        case Qt::Key_Down:
            panBy(0, -kPanStep);
            return;
        default:
            QWidget::keyPressEvent(event);
        }
    }

private:
    double fitScale() const {
        if (image_.isNull() || width() <= 0 || height() <= 0)
            return 1;
        return std::min({1.0, double(width()) / image_.width(), double(height()) / image_.height()});
    }

    // With scale 1 and offset (0, 0), doubling about (300, 200) gives offset (300 − 600, 200 −
    // 400) = (−300, −200), before clamp() corrects it.
    void zoomAbout(QPointF point, double factor) {
        if (image_.isNull() || !std::isfinite(factor) || factor <= 0)
            return;
        const double next = std::clamp(scale_ * factor, fitScale(), kMaxScale);
        // The picture point under `point` stays under it.
        const QPointF picture = (point - offset_) / scale_;
        scale_ = next;
        offset_ = point - picture * scale_;
        // Zooming out to the lower limit counts as fitted again, so later resizes refit the
        // picture. The tolerance absorbs rounding.
        fitted_ = std::abs(scale_ - fitScale()) < 1e-9;
        clamp();
        update();
    }

    void centre() {
        const QSizeF shown = QSizeF(image_.size()) * scale_;
        offset_ = QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2);
    }

    // A picture smaller than the view stays centred on that axis; a larger one covers the view.
    void clamp() {
        const QSizeF shown = QSizeF(image_.size()) * scale_;
        auto axis = [](double offset, double shownLength, double viewLength) {
            if (shownLength <= viewLength)
                return (viewLength - shownLength) / 2;
            // A 1600 wide picture in a 1000 wide view may have an offset from −600 to 0; beyond
            // either end a gap would open at an edge.
            return std::clamp(offset, viewLength - shownLength, 0.0);
        };
        offset_ =
            QPointF(axis(offset_.x(), shown.width(), width()), axis(offset_.y(), shown.height(), height()));
    }

    QImage image_;
    double scale_ = 1;
    // Where the picture's top-left corner lies in the view; negative when it is cut off there.
    QPointF offset_;
    bool fitted_ = true;
    bool dragging_ = false;
    QPointF dragFrom_;
};

class Views final : public PanZoomViews {
public:
    // The parent deletes the view together with itself; without a parent that is left to the
    // caller.
    PanZoomView* create(QWidget* parent) override { return new PanZoomWidget(parent); }
};

} // namespace

PanZoomViews* createPanZoomViews() {
    return new Views;
}

} // namespace vesk::preview

void PreviewThumbnailerRegisterWithRegistrar(EnginePluginRegistrarRef registrar) {
    // The service is handed back as void*, so the deleter casts it to the pointer type that
    // createPanZoomViews() returned.
    EnginePluginRegistrarSetService(registrar, vesk::PanZoomViewsService, vesk::preview::createPanZoomViews(),
                                    [](void* service) { delete static_cast<vesk::PanZoomViews*>(service); });
}
