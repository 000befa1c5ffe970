/*
 * Loads the switches' values from the settings store and writes each change back as the text
 * "true" or "false". A toggle sets its flag and emits changed first, then waits for the write
 * through store, so the page does not wait for storage. Storage is reached only through
 * SettingsServices, so a caller can pass other functions than the defaults.
 */
#include "settings_state.h"

#include "core/platform.h"
#include "store/queries.h"
#include "ui/error_display.h"

namespace vesk {

SettingsServices SettingsServices::engineDefaults() {
    SettingsServices services;
    services.getSetting = vesk::getSetting;
    services.putSetting = vesk::putSetting;
    return services;
}

SettingsState::SettingsState(SettingsServices services, QObject* parent)
    : QObject(parent), isChinese(isChineseLocale()), services_(std::move(services)) {}

QString SettingsState::label(const char* english, const char* chinese) const {
    return QString::fromUtf8(isChinese ? chinese : english);
}

QCoro::Task<void> SettingsState::loadSettings() {
    QPointer<SettingsState> self(this);
    try {
        // Each call before its co_await: GCC 12 may destroy the temporaries of a co_await
        // expression twice.
        auto reading = services_.getSetting(QString::fromLatin1(kMarkdownKey));
        const std::optional<QString> md = co_await std::move(reading);
        // The page may have closed meanwhile; its services went with it.
        if (!self)
            co_return;
        reading = services_.getSetting(QString::fromLatin1(kOriginalImageKey));
        const std::optional<QString> image = co_await std::move(reading);
        if (!self)
            co_return;
        reading = services_.getSetting(QString::fromLatin1(kLocalNotificationKey));
        const std::optional<QString> notification = co_await std::move(reading);
        if (!self)
            co_return;
        // Assigned together once all three reads have succeeded, so listeners see one change and a
        // failed read leaves the flags as they were. A nullopt counts as off.
        markdown = isOn(md);
        originalImage = isOn(image);
        localNotification = isOn(notification);
        emit changed();
    } catch (...) {
        if (self)
            reportErrorLater(context, QString(), std::current_exception());
    }
}

// Takes the key by value so that it lives in the coroutine while the write is pending. No member
// is used after the wait, so no QPointer is needed here.
QCoro::Task<void> SettingsState::store(QString key, bool on) {
    try {
        QString value = on ? QStringLiteral("true") : QStringLiteral("false");
        auto writing = services_.putSetting(std::move(key), std::move(value));
        co_await std::move(writing);
    } catch (...) {
        // Not shown: the next opening shows what is stored.
    }
}

QCoro::Task<void> SettingsState::toggleMarkdown(bool on) {
    // The flag is not turned back if the write fails, since store swallows the error.
    markdown = on;
    emit changed();
    auto storing = store(QString::fromLatin1(kMarkdownKey), on);
    co_await std::move(storing);
}

QCoro::Task<void> SettingsState::toggleOriginalImage(bool on) {
    originalImage = on;
    emit changed();
    auto storing = store(QString::fromLatin1(kOriginalImageKey), on);
    co_await std::move(storing);
}

QCoro::Task<void> SettingsState::toggleLocalNotification(bool on) {
    localNotification = on;
    emit changed();
    auto storing = store(QString::fromLatin1(kLocalNotificationKey), on);
    co_await std::move(storing);
}

} // namespace vesk
