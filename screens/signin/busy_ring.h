// A spinning progress ring that stands in for a button while its request runs.
#pragma once

#include <QBasicTimer>
#include <QWidget>

namespace vesk {

class BusyRing : public QWidget {
    Q_OBJECT
public:
    explicit BusyRing(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {36, 36}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QBasicTimer timer_;
    int angle_ = 0;
};

} // namespace vesk
