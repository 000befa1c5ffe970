/*
 * Sends one bot action to a running devserver from the command line. It reads the service's
 * address, CA file and admin secret from the data folder, posts the options as JSON to the admin
 * endpoint and waits for the answer in a local event loop. The answer goes to standard output,
 * errors to standard error.
 */
#include "bot_action_command.h"

#include "frame_json.h"

#include <cstdio>
#include <QCommandLineParser>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace vesk::devserver {

// Returns 0 on success or after showing the help, 2 for wrong usage, and 1 when the folder lacks
// the settings or the request fails. A QCoreApplication must exist, since the network request and
// the event loop depend on it.
int runBotActionCommand(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Writes a bot frame (\"ACTION:\" and the action's JSON) into a chat of a running devserver."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    const QCommandLineOption dataDir(QStringLiteral("data-dir"),
                                     QStringLiteral("The running service's folder."), QStringLiteral("DIR"));
    const QCommandLineOption chat(QStringLiteral("chat"), QStringLiteral("ChatUUID of the chat."),
                                  QStringLiteral("UUID"));
    const QCommandLineOption action(QStringLiteral("action"), QStringLiteral("The Action, e.g. DELETE."),
                                    QStringLiteral("ACTION"));
    const QCommandLineOption message(QStringLiteral("message"),
                                     QStringLiteral("MessageUUID the action names."), QStringLiteral("UUID"));
    const QCommandLineOption avatar(QStringLiteral("avatar"), QStringLiteral("AvatarUUID of the bot."),
                                    QStringLiteral("UUID"));
    const QCommandLineOption user(QStringLiteral("user"),
                                  QStringLiteral("UserUUID the frame carries (default: the nil UUID)."),
                                  QStringLiteral("UUID"));
    const QCommandLineOption secret(QStringLiteral("admin-secret"),
                                    QStringLiteral("Admin secret (default: DIR/admin-secret)."),
                                    QStringLiteral("SECRET"));
    parser.addOptions({help, dataDir, chat, action, message, avatar, user, secret});
    // The parser skips the first entry as the program name, so one is put in front; without it the
    // first real option would be lost. Unlike process, parse returns on an error and lets this
    // function choose the exit code.
    if (!parser.parse(QStringList{QStringLiteral("devserver bot-action")} + arguments)) {
        fprintf(stderr, "devserver bot-action: %s\n", qPrintable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(help)) {
        printf("%s", qPrintable(parser.helpText()));
        return 0;
    }
    // Checked after the help option, so that asking for help works without the required options.
    if (!parser.isSet(dataDir) || !parser.isSet(chat) || !parser.isSet(action)) {
        fprintf(stderr, "devserver bot-action: --data-dir, --chat and --action are required\n");
        return 2;
    }

    const QDir dir(parser.value(dataDir));
    const QSettings config(dir.filePath(QStringLiteral("vesk.conf")), QSettings::IniFormat);
    const QString apiHost = config.value(QStringLiteral("ApiHost")).toString();
    const QString caFile = config.value(QStringLiteral("CaFile")).toString();
    QByteArray adminSecret = parser.value(secret).toUtf8();
    // The secret given as an option wins and the file is read only without one. Trimming removes a
    // final line break, which must not become part of the header value.
    if (adminSecret.isEmpty()) {
        QFile file(dir.filePath(QStringLiteral("admin-secret")));
        if (file.open(QIODevice::ReadOnly))
            adminSecret = file.readAll().trimmed();
    }
    if (apiHost.isEmpty() || caFile.isEmpty() || adminSecret.isEmpty()) {
        fprintf(stderr, "devserver bot-action: %s holds no running service's vesk.conf and admin-secret\n",
                qPrintable(dir.path()));
        return 1;
    }

    // Options that were not given have empty values and are sent as empty texts. The endpoint
    // accepts that for the message, avatar and user, and replaces an empty user with the nil UUID.
    Json body = Json::object();
    body["ChatUUID"] = utf8(parser.value(chat));
    body["Action"] = utf8(parser.value(action));
    body["MessageUUID"] = utf8(parser.value(message));
    body["AvatarUUID"] = utf8(parser.value(avatar));
    body["UserUUID"] = utf8(parser.value(user));

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Replaces the default CA list for this request, so the service's certificate must chain to
    // one in CaFile.
    tls.setCaCertificates(QSslCertificate::fromPath(caFile));
    QNetworkRequest request(QUrl(QStringLiteral("https://%1/qo/admin/BotAction").arg(apiHost)));
    request.setSslConfiguration(tls);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("X-Admin-Secret", adminSecret);
    // A stalled transfer is aborted after 10000 ms. The reply still emits finished then, so the
    // loop below ends.
    request.setTransferTimeout(10000);
    QNetworkAccessManager network;
    // The reply belongs to the network manager and is freed with it when the function returns.
    QNetworkReply* reply = network.post(request, QByteArray::fromStdString(body.dump()));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Without any HTTP answer, as when the connection is refused, the attribute is invalid and
    // converts to 0, which takes the failure branch.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray answer = reply->readAll();
    if (status != 200) {
        // Prefers the service's own explanation, such as "No such chat", and falls back to the
        // network error when the body is empty.
        fprintf(stderr, "devserver bot-action: %s\n",
                answer.isEmpty() ? qPrintable(reply->errorString()) : answer.constData());
        return 1;
    }
    printf("%s\n", answer.constData());
    return 0;
}

} // namespace vesk::devserver
