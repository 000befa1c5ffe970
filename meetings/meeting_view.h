// A minimal view of a meeting: the main video over a row of thumbnails; a tap on a thumbnail makes
// it the main video.
#pragma once

#include <QList>
#include <QWidget>

#include "meeting_state.h"

#include <memory>
#include <optional>

class QHBoxLayout;

namespace vesk {

// Draws the newest frame of one renderer, scaled to cover or to fit inside the view.
class VideoView : public QWidget {
    Q_OBJECT
public:
    explicit VideoView(QWidget* parent = nullptr);
    ~VideoView() override;

    void setRenderer(std::shared_ptr<webrtc::VideoRenderer> renderer);
    std::shared_ptr<webrtc::VideoRenderer> renderer() const { return renderer_; }
    // None: cover for a landscape picture, contain for a portrait or square one (and before
    // the first frame).
    void setFit(std::optional<VideoFit> fit);
    VideoFit effectiveFit() const;
    void setMirrored(bool mirrored);
    bool mirrored() const { return mirrored_; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    std::shared_ptr<webrtc::VideoRenderer> renderer_;
    int listener_ = 0;
    std::optional<VideoFit> fit_ = VideoFit::Cover;
    bool mirrored_ = false;
};

class MeetingView : public QWidget {
    Q_OBJECT
public:
    explicit MeetingView(MeetingState& state, QWidget* parent = nullptr);

    VideoView* mainVideo() const { return main_; }
    QList<VideoView*> thumbnails() const { return thumbnails_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();

    MeetingState& state_;
    VideoView* main_;
    QWidget* row_;
    QHBoxLayout* rowLayout_;
    QList<VideoView*> thumbnails_;
};

} // namespace vesk
