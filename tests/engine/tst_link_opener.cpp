// Opening web pages outside the app: the address, whose query holds the session token, reaches
// neither the log nor the standard streams, whatever opener there is.
#include "platform/url_launcher.h"
#include "plugins/window_url_launcher/url_launcher_service.h"
#include "toolkit/binding.h"

#include <cstdio>
#include <fcntl.h>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

using namespace vesk;

namespace {

// Runs the URL launcher against fake openers and checks that the token in the address turns up
// neither in Qt's log nor on standard output or error. Each row puts a script, or nothing, on an
// otherwise empty PATH, catches log messages and both streams while the address is opened, then
// puts everything back before comparing. The messages sit in a function-level static because a Qt
// message handler is a plain function and can't carry state of its own.
QStringList& logged() {
    static QStringList messages;
    return messages;
}

// While installed, this replaces Qt's default output, so log messages are collected here and don't
// mix with the captured streams.
void capture(QtMsgType, const QMessageLogContext&, const QString& message) {
    logged().append(message);
}

// Sends this process's standard output and error into files while it lives.
class StreamCapture {
public:
    explicit StreamCapture(const QString& folder)
        : outPath_(folder + QStringLiteral("/stdout")), errPath_(folder + QStringLiteral("/stderr")) {
        // Flushed before the switch, so that text buffered earlier still goes to the real streams
        // and not into the files.
        std::fflush(stdout);
        std::fflush(stderr);
        savedOut_ = ::dup(1);
        savedErr_ = ::dup(2);
        redirect(1, outPath_);
        redirect(2, errPath_);
    }
    ~StreamCapture() { restore(); }
    // Can be called twice: the test calls it before its checks, so that their output reaches the
    // real streams, and the destructor then finds nothing left to do.
    void restore() {
        if (savedOut_ < 0)
            return;
        // Text still in the stdio buffers belongs to the capture, so it must go out before the
        // descriptors are switched back.
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(savedOut_, 1);
        ::dup2(savedErr_, 2);
        ::close(savedOut_);
        ::close(savedErr_);
        savedOut_ = savedErr_ = -1;
    }
    // Complete only after restore(), which flushes what is still buffered.
    QByteArray written() const { return read(outPath_) + read(errPath_); }

private:
    // Works on the descriptor and not on the stdio stream, so the output of child processes that
    // inherit it is caught too.
    static void redirect(int fd, const QString& path) {
        const int file = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, fd);
        ::close(file);
    }
    static QByteArray read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString outPath_;
    QString errPath_;
    // -1 means nothing is saved; restore() tests this one for both.
    int savedOut_ = -1;
    int savedErr_ = -1;
};

} // namespace

class TestLinkOpener : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // The registry holds the service as void*, so the deleter casts it back to UrlLauncher for
        // the right destructor to run.
        toolkit::registerService(kUrlLauncherService, launcher::createUrlLauncher(),
                                 [](void* service) { delete static_cast<UrlLauncher*>(service); });
    }
    void cleanupTestCase() { toolkit::registerService(kUrlLauncherService, nullptr, nullptr); }

    // The openers of a desktop print the address when no browser takes it; none is installed here.
    void addressReachesNoOutput_data() {
        QTest::addColumn<QString>("opener");
        // One argument per line, as the script records them; gio gets its "open" subcommand before
        // the address.
        QTest::addColumn<QString>("arguments");
        QTest::newRow("xdg-open") << "xdg-open"
                                  << "https://web.example/vesk.html?Token=00ff11aa\n";
        QTest::newRow("gio only") << "gio"
                                  << "open\nhttps://web.example/vesk.html?Token=00ff11aa\n";
        QTest::newRow("no opener") << QString() << QString();
    }

    void addressReachesNoOutput() {
        QFETCH(QString, opener);
        QFETCH(QString, arguments);
        QTemporaryDir dir;
        const QString bin = dir.filePath(QStringLiteral("bin"));
        const QString argsFile = dir.filePath(QStringLiteral("arguments"));
        QVERIFY(QDir().mkpath(bin));
        if (!opener.isEmpty()) {
            QFile script(bin + u'/' + opener);
            QVERIFY(script.open(QIODevice::WriteOnly));
            // The script prints the address on both streams on purpose, then writes its arguments
            // to the file. arg() fills only %1 and %2; the %s is left for the shell's printf.
            script.write(QStringLiteral("#!/bin/sh\n"
                                        "echo \"%1: no method available for opening '$*'\" >&2\n"
                                        "echo \"opening $*\"\n"
                                        "printf '%s\\n' \"$@\" > %2\n")
                             .arg(opener, argsFile)
                             .toUtf8());
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        const QByteArray path = qgetenv("PATH");
        // Replaces the whole PATH, so that no real opener on the machine can be found and start a
        // browser.
        qputenv("PATH", QFile::encodeName(bin));
        qunsetenv("BROWSER");
        qunsetenv("DEFAULT_BROWSER");
        logged().clear();
        const QtMessageHandler previous = qInstallMessageHandler(capture);

        StreamCapture streams(dir.path());
        const QUrl url(QStringLiteral("https://web.example/vesk.html?Token=00ff11aa"));
        const bool opened = openExternalUrl(url, UrlLauncher::Mode::ExternalApplication);
        // The opener runs on its own; its record is its last act.
        const bool ran =
            QTest::qWaitFor([&] { return QFile::exists(argsFile); }, opener.isEmpty() ? 0 : 10000);
        // The shell creates the file before printf fills it, so its existence alone doesn't mean
        // the arguments are complete. The pause also lets late output arrive.
        QTest::qWait(100);
        // Streams, handler and PATH are put back before the first check, because a failing check
        // leaves the function at once.
        streams.restore();
        qInstallMessageHandler(previous);
        qputenv("PATH", path);

        QCOMPARE(opened, !opener.isEmpty());
        QCOMPARE(ran, !opener.isEmpty());
        if (ran) {
            QFile args(argsFile);
            QVERIFY(args.open(QIODevice::ReadOnly));
            // Shows that the opener did get the full address with its token; otherwise the checks
            // below would also pass if the address had been lost on the way.
            QCOMPARE(QString::fromUtf8(args.readAll()), arguments);
        }
        const QByteArray written = streams.written();
        // Looks for the token's value alone, so an address that was shortened or reworded in the
        // output is caught as well.
        QVERIFY2(!written.contains("00ff11aa"), written.constData());
        QVERIFY2(!logged().join(u'\n').contains(QStringLiteral("00ff11aa")),
                 qPrintable(logged().join(u'\n')));
    }
};

QTEST_MAIN(TestLinkOpener)
#include "tst_link_opener.moc"
