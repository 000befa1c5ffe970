// Platform service: a pan-and-zoom view of one picture.
#pragma once

#include <QImage>
#include <QPointF>

class QWidget;

namespace vesk {

inline constexpr char PanZoomViewsService[] = "pan_zoom_views";

// The view is a widget; deleting the widget deletes the view. Wheel and pinch zoom about the
// pointer, a drag pans, keys: + and - zoom, arrows pan, 0 fits, 1 shows pixels one to one.
class PanZoomView {
public:
    virtual ~PanZoomView() = default;
    virtual QWidget* widget() = 0;
    virtual void setImage(const QImage& image) = 0;
    virtual void zoomBy(double factor) = 0; // about the view's centre
    virtual void panBy(double dx, double dy) = 0;
    virtual void fit() = 0; // the whole picture inside the view, never enlarged
    virtual double scale() const = 0;
    virtual QPointF offset() const = 0; // the picture's top-left corner in the view
};

class PanZoomViews {
public:
    virtual ~PanZoomViews() = default;
    virtual PanZoomView* create(QWidget* parent) = 0;
};

} // namespace vesk
