// The desktop's light or dark preference while the app runs. Qt 6.4 has no colour-scheme API, so
// on Linux the desktop portal's appearance setting is read over the session bus and followed as it
// changes; without an answer the platform palette decides.
#pragma once

#include <QObject>
#include <QPalette>

class QDBusMessage;
class QDBusPendingCallWatcher;

namespace vesk {

class SystemTheme : public QObject {
    Q_OBJECT
public:
    // The portal's values of org.freedesktop.appearance color-scheme.
    enum class Scheme { NoPreference = 0, Dark = 1, Light = 2 };

    static constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
    static constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";

    explicit SystemTheme(QObject* parent = nullptr);

    // Asks the portal once and subscribes to its changes; without a session bus nothing happens.
    void start();
    Scheme portalScheme() const { return scheme_; }

    // VESK_THEME=dark|light first, then the portal, then whether the platform palette is dark.
    bool prefersDark(const QPalette& platformPalette) const;

signals:
    void changed();

private slots:
    void onSettingChanged(const QDBusMessage& message);

private:
    void setScheme(Scheme scheme);

    Scheme scheme_ = Scheme::NoPreference;
};

// A palette whose window is darker than its text.
bool isDarkPalette(const QPalette& palette);

} // namespace vesk
