// Endpoints and trust settings of the client, read once from vesk.conf.
#pragma once

#include <QString>

namespace vesk {

struct AppConfig {
    QString apiHost;
    QString reportHost;
    QString fileHost;
    QString uploadHost;
    QString websiteHost;
    QString stunHost;
    QString turnHost;
    QString openSourceLicencesUrl;
    QString noCodeEmailDomain;
    QString caFile; // extra CA certificates to trust (PEM); empty for none

    // Where the settings came from: the file looked for, and whether it was there and read.
    QString path;
    bool fileRead = false;
    bool pathFromEnvironment = false;

    // Reads $VESK_CONFIG or the user's configuration folder's vesk/vesk.conf; a missing file gives
    // the defaults. Environment variables VESK_<KEY> (e.g. VESK_APIHOST) override single keys.
    static AppConfig load();
    static AppConfig fromFile(const QString& path);
};

// One sentence on where this run's settings come from, for connection failures: the file read, or
// that none was found and the built-in defaults are used. Empty for a configuration set in code.
QString configurationNote(const AppConfig& config);

// The configuration of this run, loaded on first use.
const AppConfig& appConfig();
// Replaces the configuration of this run (tests and the engine's start).
void setAppConfig(const AppConfig& config);

} // namespace vesk
