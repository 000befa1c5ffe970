// An on/off switch: a track with a knob, in the highlight colour when on. Space and Enter toggle it.
#pragma once

#include <QAbstractButton>

namespace vesk {

class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {52, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace vesk
