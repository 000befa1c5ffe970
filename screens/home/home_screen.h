// The screen at "/": the chat list beside the open chat, under the start-up splash.
#pragma once

#include "home/home_state.h"

#include <QWidget>

class QLabel;
class QStackedLayout;

namespace vesk {

class HomeScreen : public QWidget {
    Q_OBJECT
public:
    explicit HomeScreen(QWidget* parent = nullptr);
    ~HomeScreen() override;

    HomeState* state() const { return state_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void redraw();

    HomeState* state_;
    QStackedLayout* layers_;
    QWidget* splash_;
    QWidget* body_;
    bool started_ = false;
};

} // namespace vesk
