/*
 * Builds the settings in layers: built-in defaults, then the keys present in the INI file, then
 * environment variables, each layer overriding the one before. One table of key names and member
 * pointers drives both the file pass and the environment pass. The result is loaded on the first
 * appConfig() call and kept for the process, unless setAppConfig() has stored a configuration
 * before that.
 */
#include "app_config.h"

#include <optional>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace vesk {

namespace {

struct Key {
    const char* name;
    QString AppConfig::*field;
};

// A setting needs a row here to be read from the file or the environment. path, fileRead and
// pathFromEnvironment have none, so neither source can overwrite them.
constexpr Key kKeys[] = {
    {"ApiHost", &AppConfig::apiHost},
    {"ReportHost", &AppConfig::reportHost},
    {"FileHost", &AppConfig::fileHost},
    {"UploadHost", &AppConfig::uploadHost},
    {"WebsiteHost", &AppConfig::websiteHost},
    {"StunHost", &AppConfig::stunHost},
    {"TurnHost", &AppConfig::turnHost},
    {"OpenSourceLicencesUrl", &AppConfig::openSourceLicencesUrl},
    {"NoCodeEmailDomain", &AppConfig::noCodeEmailDomain},
    {"CaFile", &AppConfig::caFile},
};

AppConfig defaults() {
    // The local chat service's default ports, so that a client started without a configuration
    // finds a service started without flags.
    AppConfig config;
    config.apiHost = QStringLiteral("127.0.0.1:18443");
    config.fileHost = QStringLiteral("127.0.0.1:18444");
    config.uploadHost = QStringLiteral("127.0.0.1:18445");
    config.reportHost = QStringLiteral("127.0.0.1:18446");
    config.websiteHost = QStringLiteral("127.0.0.1:18443");
    config.stunHost = QStringLiteral("127.0.0.1");
    config.turnHost = QStringLiteral("127.0.0.1");
    config.openSourceLicencesUrl = QStringLiteral("https://127.0.0.1:18443/licences.html");
    config.noCodeEmailDomain = QStringLiteral("vesk.test");
    return config;
}

void applyEnvironment(AppConfig& config) {
    for (const Key& key : kKeys) {
        // FileHost is looked up as VESK_FILEHOST. A variable that is set but empty still counts,
        // so it can blank a value from the file.
        const QByteArray variable = "VESK_" + QByteArray(key.name).toUpper();
        if (qEnvironmentVariableIsSet(variable.constData()))
            config.*key.field = qEnvironmentVariable(variable.constData());
    }
}

std::optional<AppConfig>& current() {
    static std::optional<AppConfig> config;
    return config;
}

} // namespace

AppConfig AppConfig::fromFile(const QString& path) {
    AppConfig config = defaults();
    // Recorded before the existence check, so that configurationNote() can name a file that was
    // not found.
    config.path = path;
    if (!QFileInfo::exists(path))
        return config;
    config.fileRead = true;
    QSettings settings(path, QSettings::IniFormat);
    for (const Key& key : kKeys) {
        const QVariant value = settings.value(QString::fromLatin1(key.name));
        // An absent key gives an invalid QVariant and keeps its default, while a key present
        // without a value replaces the default with an empty text.
        if (value.isValid())
            config.*key.field = value.toString();
    }
    // A relative CA file is relative to the configuration file.
    if (!config.caFile.isEmpty() && QFileInfo(config.caFile).isRelative())
        config.caFile = QFileInfo(path).dir().filePath(config.caFile);
    return config;
}

AppConfig AppConfig::load() {
    QString path = qEnvironmentVariable("VESK_CONFIG");
    const bool fromEnvironment = !path.isEmpty();
    if (path.isEmpty())
        path = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                   .filePath(QStringLiteral("vesk/vesk.conf"));
    AppConfig config = fromFile(path);
    config.pathFromEnvironment = fromEnvironment;
    // Applied last so that variables win over the file. A relative VESK_CAFILE stays as given,
    // because only fromFile() resolves the path against the file's folder.
    applyEnvironment(config);
    return config;
}

QString configurationNote(const AppConfig& config) {
    if (config.path.isEmpty())
        return {};
    if (config.fileRead)
        return QStringLiteral("Settings read from %1 (ApiHost %2).").arg(config.path, config.apiHost);
    if (config.pathFromEnvironment)
        return QStringLiteral("The configuration file %1 named by VESK_CONFIG does not exist; the built-in "
                              "defaults are used (ApiHost %2).")
            .arg(config.path, config.apiHost);
    return QStringLiteral("No configuration file was found (%1, VESK_CONFIG not set); the built-in defaults "
                          "are used (ApiHost %2).")
        .arg(config.path, config.apiHost);
}

const AppConfig& appConfig() {
    auto& config = current();
    if (!config)
        config = AppConfig::load();
    return *config;
}

void setAppConfig(const AppConfig& config) {
    // Once a configuration is loaded, this assigns into the same object, so references handed out
    // by appConfig() stay valid and show the new values.
    current() = config;
}

} // namespace vesk
