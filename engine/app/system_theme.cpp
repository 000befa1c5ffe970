/*
 * Tracks the desktop's colour scheme over D-Bus and decides between dark and light. After start,
 * the portal's first answer and its later change signals both pass through schemeOf into
 * setScheme, which emits changed only when the value differs. prefersDark combines the sources
 * afresh at each call, so a listener asks it again after changed.
 */
#include "system_theme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace vesk {

namespace {

const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// The portal wraps the value in one variant, and older versions of its Read in two.
QVariant unwrap(QVariant value) {
    while (value.canConvert<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

SystemTheme::Scheme schemeOf(const QVariant& wrapped) {
    bool ok = false;
    const uint value = unwrap(wrapped).toUInt(&ok);
    // A value that is not a number, or one beyond 2, counts as no preference, so the cast stays
    // within the enum.
    if (!ok || value > 2)
        return SystemTheme::Scheme::NoPreference;
    return SystemTheme::Scheme(value);
}

} // namespace

bool isDarkPalette(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

SystemTheme::SystemTheme(QObject* parent) : QObject(parent) {}

void SystemTheme::start() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Subscribed before the first read, so a change made while the read is under way is not
    // missed. The slot is found by its text, which must match the declaration.
    bus.connect(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                QString::fromLatin1(kSettingsInterface), QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QDBusMessage)));
    QDBusMessage read =
        QDBusMessage::createMethodCall(QString::fromLatin1(kPortalService), QString::fromLatin1(kPortalPath),
                                       QString::fromLatin1(kSettingsInterface), QStringLiteral("Read"));
    read << kNamespace << kKey;
    // A desktop without the portal answers at once rather than starting one.
    read.setAutoStartService(false);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusMessage reply = call->reply();
        // An error or no answer within 2000 ms leaves the scheme as it was.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            setScheme(schemeOf(reply.arguments().first()));
    });
}

void SystemTheme::onSettingChanged(const QDBusMessage& message) {
    const QVariantList args = message.arguments();
    // The portal sends this signal for its other settings too; the arguments are namespace, key
    // and value.
    if (args.size() < 3 || args.at(0).toString() != kNamespace || args.at(1).toString() != kKey)
        return;
    setScheme(schemeOf(args.at(2)));
}

void SystemTheme::setScheme(Scheme scheme) {
    if (scheme == scheme_)
        return;
    scheme_ = scheme;
    emit changed();
}

bool SystemTheme::prefersDark(const QPalette& platformPalette) const {
    const QString forced = qEnvironmentVariable("VESK_THEME");
    if (forced == u"dark")
        return true;
    if (forced == u"light")
        return false;
    switch (scheme_) {
    case Scheme::Dark:
        return true;
    case Scheme::Light:
        return false;
    case Scheme::NoPreference:
        break;
    }
    return isDarkPalette(platformPalette);
}

} // namespace vesk
