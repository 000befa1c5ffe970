// What a user meets on a first run: the first window fits the screen's free area, the install
// folder carries a launcher entry with the logo as its icon under the name the toasts give, and a
// client without a configuration says which settings it used when the service cannot be reached.
#include "api/api_client.h"
#include "api/test_https_server.h"
#include "app/app_root.h"
#include "core/app_config.h"
#include "core/failure.h"
#include "engine/test_support.h"
#include "notify/desktop_notifier.h"
#include "toolkit/binding.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace vesk;

namespace {

// The build must define VESK_INSTALL_DIR as a string literal, since QStringLiteral takes nothing
// else.
const QString kInstall = QStringLiteral(VESK_INSTALL_DIR);

// Runs the task to its end and hands back a thrown Failure as a value, so the caller can put
// shared state back before it checks anything. An empty result means the task finished, and its
// string is dropped. Other exception types pass through.
std::optional<Failure> failureOf(QCoro::Task<QString>&& task) {
    try {
        vesk::test::await(std::move(task));
    } catch (const Failure& failure) {
        return failure;
    }
    return std::nullopt;
}

} // namespace

class TestFirstRun : public QObject {
    Q_OBJECT
private slots:
    void firstWindowFitsTheAvailableArea_data() {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("full HD: 1280x720 at (10,10)") << QRect(0, 0, 1920, 1080) << QRect(10, 10, 1280, 720);
        QTest::newRow("a panel on the left moves the origin")
            << QRect(64, 0, 1856, 1080) << QRect(74, 10, 1280, 720);
        // The expected numbers agree with 10 pixels kept free on each side and a frame allowance
        // of 10 by 40. Here the height is 741 - 20 - 40 = 681, and the left edge is (1366 - 1280 -
        // 10) / 2 = 38.
        QTest::newRow("1366x768 with a top panel: shorter, centred")
            << QRect(0, 27, 1366, 741) << QRect(38, 37, 1280, 681);
        // The same sums give a width of 1280 - 20 - 10 = 1250 and a top edge of (800 - 720 - 40) /
        // 2 = 20.
        QTest::newRow("1280x800: narrower, centred") << QRect(0, 0, 1280, 800) << QRect(10, 20, 1250, 720);
        QTest::newRow("1024x600: shrunk both ways") << QRect(0, 0, 1024, 600) << QRect(10, 10, 994, 540);
        QTest::newRow("a smaller second screen to the right")
            << QRect(1920, 0, 1024, 768) << QRect(1930, 10, 994, 708);
    }
    void firstWindowFitsTheAvailableArea() {
        QFETCH(QRect, available);
        QFETCH(QRect, expected);
        const QRect geometry = toolkit::firstWindowGeometry(available);
        QCOMPARE(geometry, expected);
        // The position is that of the frame but the size that of the client area, so room for the
        // frame is covered by the expected values, not by this check.
        QVERIFY(available.contains(geometry));
    }

    void installFolderHoldsTheLauncherEntryAndIcon() {
        const QString entryPath = kInstall + QStringLiteral("/share/applications/vesk.desktop");
        QVERIFY2(QFileInfo::exists(entryPath), qPrintable(entryPath));
        // Toasts name the entry by its file name, without ".desktop".
        QCOMPARE(QFileInfo(entryPath).completeBaseName(),
                 QString::fromLatin1(DesktopNotifier::kDesktopEntry));

        // A launcher entry has INI syntax, so QSettings can read it. A missing key comes back as
        // an empty string and fails its comparison.
        QSettings entry(entryPath, QSettings::IniFormat);
        entry.beginGroup(QStringLiteral("Desktop Entry"));
        QCOMPARE(entry.value(QStringLiteral("Type")).toString(), QStringLiteral("Application"));
        QCOMPARE(entry.value(QStringLiteral("Name")).toString(), QStringLiteral("Vesk"));
        const QString exec = entry.value(QStringLiteral("Exec")).toString();
        // The path has to end the value, so an Exec line with arguments after the program fails
        // here.
        QVERIFY2(QFileInfo(exec).isAbsolute() && exec.endsWith(QStringLiteral("/qo")), qPrintable(exec));
        // The program must sit directly in the install folder, not in a subfolder.
        QCOMPARE(QFileInfo(exec).absoluteDir(), QDir(kInstall));

        const QString icon = entry.value(QStringLiteral("Icon")).toString();
        // The entry gives a bare theme icon name, without folder or extension; the path below adds
        // both.
        QCOMPARE(icon, QStringLiteral("vesk"));
        const QString iconPath =
            kInstall + QStringLiteral("/share/icons/hicolor/256x256/apps/") + icon + QStringLiteral(".png");
        QImageReader reader(iconPath);
        // The format is empty when the file is missing or unreadable, so this covers existence as
        // well.
        QCOMPARE(reader.format(), QByteArray("png"));
        QCOMPARE(reader.size(), QSize(256, 256));
    }

    void theWindowCarriesTheLogoAndTheEntrysName() {
        AppRoot root(nullptr, AppRoot::RouteBuilder());
        QVERIFY(!QApplication::windowIcon().isNull());
        // value(0) yields an invalid size when the icon has none, so the comparison fails instead
        // of reading past the list.
        QCOMPARE(root.windowIcon().availableSizes().value(0), QSize(256, 256));
        // On desktops that match windows to launcher entries by this name.
        QCOMPARE(QGuiApplication::desktopFileName(), QString::fromLatin1(DesktopNotifier::kDesktopEntry));
    }

    void aFailedConnectionSaysWhichSettingsWereUsed_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("said");
        // %1 is filled in by the test body, because the temporary folder's path is not known until
        // then.
        QTest::newRow("no file, no VESK_CONFIG") << "none"
                                                 << "No configuration file was found (%1/vesk/vesk.conf, "
                                                    "VESK_CONFIG not set); the built-in defaults are used";
        QTest::newRow("VESK_CONFIG names a missing file")
            << "missing"
            << "The configuration file %1/elsewhere.conf named by VESK_CONFIG does not exist";
        QTest::newRow("a file that was read") << "read"
                                              << "Settings read from %1/vesk/vesk.conf";
    }
    void aFailedConnectionSaysWhichSettingsWereUsed() {
        QFETCH(QString, setup);
        QFETCH(QString, said);
        // A service whose certificate this client has not been told to trust.
        vesk::test::TestHttpsServer service;
        QString error;
        QVERIFY2(service.start(&error), qPrintable(error));
        QTemporaryDir folder;
        qputenv("XDG_CONFIG_HOME", folder.path().toUtf8());
        // An inherited value would spoil the rows that expect the variable to be unset.
        qunsetenv("VESK_CONFIG");
        // The environment points the defaults at the stand-in service.
        qputenv("VESK_APIHOST", service.host().toUtf8());
        if (setup == u"missing")
            qputenv("VESK_CONFIG", folder.filePath(QStringLiteral("elsewhere.conf")).toUtf8());
        if (setup == u"read") {
            QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("vesk")));
            QFile file(folder.filePath(QStringLiteral("vesk/vesk.conf")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The file leaves the host out, so VESK_APIHOST still supplies it in this row.
            file.write("NoCodeEmailDomain=example.test\n");
        }
        // The configuration is shared by the whole process. It is loaded after the environment and
        // the file are ready, and restored before the checks, because a failing check returns from
        // the function at once.
        const AppConfig saved = appConfig();
        setAppConfig(AppConfig::load());
        const std::optional<Failure> failure = failureOf(apiGet(QStringLiteral("Auth"), {}));
        setAppConfig(saved);
        qunsetenv("VESK_CONFIG");
        qunsetenv("VESK_APIHOST");

        // Guards the dereferences below, as the optional is empty if the request succeeded.
        QVERIFY(failure);
        QCOMPARE(failure->kind(), FailureKind::Tls);
        const QString text = failure->text();
        QVERIFY2(text.startsWith(QStringLiteral("TLS handshake failed with %1: ").arg(service.host())),
                 qPrintable(text));
        QVERIFY2(text.contains(said.arg(folder.path())), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("ApiHost %1").arg(service.host())), qPrintable(text));
    }
};

QTEST_MAIN(TestFirstRun)
#include "tst_first_run.moc"
