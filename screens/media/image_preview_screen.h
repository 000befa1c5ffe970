// The full-window view of one picture: a title bar with the back control over a pan-and-zoom view.
// Pushed by a tap on an image message or on a sender's avatar; returns nothing.
#pragma once

#include "platform/pan_zoom_view.h"
#include "transfer/media_lookups.h"

#include <QWidget>

class QLabel;
class QToolButton;

namespace vesk {

class ImagePreviewScreen : public QWidget {
    Q_OBJECT
public:
    // The picture at imagePath, or imageBytes when the copy holds bytes.
    ImagePreviewScreen(LocalCopy image, bool isChinese, QWidget* parent = nullptr);
    ~ImagePreviewScreen() override;

    bool isChinese() const { return isChinese_; }
    // Null until the picture is decoded, and when it cannot be shown.
    PanZoomView* view() const { return view_; }
    // The failure text shown in place of the picture; empty while it loads or once it shows.
    QString failure() const { return failure_; }

signals:
    void imageShown();
    void imageFailed(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void decode();
    void showImage(const QImage& image);
    void showFailure(const QString& text);
    void back();

    LocalCopy image_;
    bool isChinese_;
    QToolButton* back_;
    QLabel* title_;
    QLabel* message_;
    PanZoomView* view_ = nullptr;
    QString failure_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Opens the preview of a copy on the widget's navigator; does nothing without one.
void openImagePreview(QWidget* from, const LocalCopy& image, bool isChinese);

} // namespace vesk
