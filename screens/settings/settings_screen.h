// The settings page: the Markdown and Original Image switches with their notes.
#pragma once

#include "settings_state.h"

#include <QWidget>

// Shows settings that SettingsState holds: the switches here only mirror its values and pass
// clicks on to it.
class QLabel;

namespace vesk {

class PageBar;
class ToggleSwitch;

class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    explicit SettingsScreen(SettingsServices services = SettingsServices::engineDefaults(),
                            QWidget* parent = nullptr);

    SettingsState* state() const { return state_; }
    ToggleSwitch* markdownSwitch() const { return markdown_; }
    ToggleSwitch* originalImageSwitch() const { return originalImage_; }

private:
    void redraw();

    // A child of the screen, so it goes when the page closes; a load still running then notices
    // and stops.
    SettingsState* state_;
    PageBar* bar_;
    ToggleSwitch* markdown_;
    ToggleSwitch* originalImage_;
};

QWidget* createSettingsScreen();

} // namespace vesk
