// The device-wide switches: markdown for typed messages and uncompressed pictures (and, on Android,
// a local notification per message). Each switch is stored the moment it moves.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <qcorotask.h>

namespace vesk {

struct SettingsServices {
    std::function<QCoro::Task<std::optional<QString>>(QString key)> getSetting;
    std::function<QCoro::Task<void>(QString key, QString value)> putSetting;

    static SettingsServices engineDefaults();
};

class SettingsState : public QObject {
    Q_OBJECT
public:
    explicit SettingsState(SettingsServices services, QObject* parent = nullptr);

    static constexpr const char* kMarkdownKey = "markdown";
    static constexpr const char* kOriginalImageKey = "original_image";
    static constexpr const char* kLocalNotificationKey = "local notification";

    bool isChinese = false;
    bool markdown = false;
    bool originalImage = false;
    bool localNotification = false;
    QPointer<QWidget> context;

    QString label(const char* english, const char* chinese) const;

    // Only the text "true" reads as on.
    static bool isOn(const std::optional<QString>& stored) { return stored == QStringLiteral("true"); }

    QCoro::Task<void> loadSettings();
    QCoro::Task<void> toggleMarkdown(bool on);
    QCoro::Task<void> toggleOriginalImage(bool on);
    QCoro::Task<void> toggleLocalNotification(bool on);

signals:
    void changed();

private:
    QCoro::Task<void> store(QString key, bool on);

    SettingsServices services_;
};

} // namespace vesk
