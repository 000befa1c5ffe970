/*
 * Loads libmpv at run time and hands out a table of its functions. The loading happens once per
 * process in load(), which keeps either the filled table or an error text for later callers.
 * loadMpvLibrary reports a failure as null, mpvLibrary as an exception. Outside Windows
 * findMpvLibrary only looks for a file of a fitting name, so its yes does not prove that loading
 * will succeed.
 */
#include "mpv_library.h"

#include "core/failure.h"

#include <mutex>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>

namespace vesk {

namespace {

// The table may be used only when ok is true; otherwise error says why, and some of the pointers
// may be set all the same.
struct Loaded {
    QLibrary library;
    MpvLibrary functions;
    bool ok = false;
    QString error;
};

// In order of preference. The path from the environment comes first, but the usual names still
// follow it, so a value that does not load falls back to them.
QStringList candidates() {
    QStringList names;
    const QString forced = qEnvironmentVariable("LIBMPV_LIBRARY_PATH");
    if (!forced.isEmpty())
        names << forced;
#if defined(_WIN32)
    names << QStringLiteral("libmpv-2.dll") << QStringLiteral("mpv-2.dll") << QStringLiteral("mpv-1.dll");
#else
    names << QStringLiteral("libmpv.so.2") << QStringLiteral("libmpv.so.1");
#endif
    return names;
}

// The type comes from the table's field and the cast checks nothing, so each field must match the
// signature of the function it is filled with.
template <typename F> bool resolve(QLibrary& library, F& target, const char* name) {
    target = reinterpret_cast<F>(library.resolve(name));
    return target != nullptr;
}

Loaded& load() {
    static Loaded loaded;
    static std::once_flag once;
    // Threads arriving meanwhile wait for the first to finish. A failure is kept as well, so later
    // calls do not try again.
    std::call_once(once, [] {
        QStringList failures;
        for (const QString& name : candidates()) {
            loaded.library.setFileName(name);
            if (loaded.library.load())
                break;
            // Collected for the case that no name loads; once one does, these messages are
            // dropped.
            failures << loaded.library.errorString();
        }
        if (!loaded.library.isLoaded()) {
            loaded.error = failures.join(QStringLiteral("; "));
            return;
        }
        MpvLibrary& f = loaded.functions;
        QLibrary& l = loaded.library;
        // Stops at the first missing function, since the table is handed out only when complete.
        const bool all =
            resolve(l, f.create, "mpv_create") && resolve(l, f.initialize, "mpv_initialize") &&
            resolve(l, f.terminateDestroy, "mpv_terminate_destroy") &&
            resolve(l, f.setOptionString, "mpv_set_option_string") &&
            resolve(l, f.setProperty, "mpv_set_property") &&
            resolve(l, f.setPropertyString, "mpv_set_property_string") &&
            resolve(l, f.getProperty, "mpv_get_property") &&
            resolve(l, f.setPropertyAsync, "mpv_set_property_async") &&
            resolve(l, f.getPropertyAsync, "mpv_get_property_async") &&
            resolve(l, f.command, "mpv_command") && resolve(l, f.commandAsync, "mpv_command_async") &&
            resolve(l, f.waitEvent, "mpv_wait_event") && resolve(l, f.wakeup, "mpv_wakeup") &&
            resolve(l, f.setWakeupCallback, "mpv_set_wakeup_callback") &&
            resolve(l, f.observeProperty, "mpv_observe_property") &&
            resolve(l, f.errorString, "mpv_error_string") && resolve(l, f.free, "mpv_free") &&
            resolve(l, f.renderContextCreate, "mpv_render_context_create") &&
            resolve(l, f.renderContextRender, "mpv_render_context_render") &&
            resolve(l, f.renderContextSetUpdateCallback, "mpv_render_context_set_update_callback") &&
            resolve(l, f.renderContextUpdate, "mpv_render_context_update") &&
            resolve(l, f.renderContextFree, "mpv_render_context_free") &&
            resolve(l, f.renderContextReportSwap, "mpv_render_context_report_swap");
        if (!all) {
            loaded.error = QStringLiteral("%1 lacks a function this program needs").arg(l.fileName());
            return;
        }
        loaded.ok = true;
    });
    return loaded;
}

#if !defined(_WIN32)
// The folders the dynamic loader searches for a bare library name: LD_LIBRARY_PATH, the folders of
// ld.so.conf with its includes, and the built-in ones.
void addConfiguredFolders(const QString& confFile, QStringList& folders, int depth) {
    QFile file(confFile);
    // The depth limit ends files that include each other in a circle. A file that cannot be opened
    // adds no folders.
    if (depth > 8 || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    const QString text = QString::fromLocal8Bit(file.readAll());
    for (QString line : text.split(u'\n')) {
        line = line.section(u'#', 0, 0).trimmed();
        if (line.isEmpty())
            continue;
        if (line.startsWith(QLatin1String("include "))) {
            const QFileInfo pattern(QDir(QFileInfo(confFile).path()).filePath(line.mid(8).trimmed()));
            const QDir dir = pattern.dir();
            for (const QString& name : dir.entryList({pattern.fileName()}, QDir::Files, QDir::Name))
                addConfiguredFolders(dir.filePath(name), folders, depth + 1);
        } else if (line.startsWith(u'/')) {
            folders << line;
        }
    }
}

QStringList loaderFolders() {
    QStringList folders = qEnvironmentVariable("LD_LIBRARY_PATH").split(u':', Qt::SkipEmptyParts);
    addConfiguredFolders(QStringLiteral("/etc/ld.so.conf"), folders, 0);
    folders << QStringLiteral("/lib64") << QStringLiteral("/usr/lib64") << QStringLiteral("/lib")
            << QStringLiteral("/usr/lib");
    return folders;
}
#endif

} // namespace

bool findMpvLibrary(QString* error) {
#if defined(_WIN32)
    // The Windows loader's search order has no cheap equivalent: load it.
    return loadMpvLibrary(error) != nullptr;
#else
    const QStringList folders = loaderFolders();
    for (const QString& name : candidates()) {
        // A name with a slash is a path and is checked as it stands, the way the dynamic loader
        // treats it; only bare names are looked for in the folders.
        if (name.contains(u'/')) {
            if (QFileInfo(name).isFile())
                return true;
            continue;
        }
        for (const QString& folder : folders)
            if (QFileInfo(QDir(folder).filePath(name)).isFile())
                return true;
    }
    if (error)
        *error = QStringLiteral("%1 not found").arg(candidates().join(QStringLiteral(", ")));
    return false;
#endif
}

// The pointer refers to a static object, so callers share it and must not free it. The error text
// is written only on failure.
const MpvLibrary* loadMpvLibrary(QString* error) {
    Loaded& loaded = load();
    if (!loaded.ok) {
        if (error)
            *error = loaded.error;
        return nullptr;
    }
    return &loaded.functions;
}

// For callers that cannot go on without the library: the stored error ends up in the exception's
// message.
const MpvLibrary& mpvLibrary() {
    QString error;
    const MpvLibrary* library = loadMpvLibrary(&error);
    if (!library)
        throw Failure(QStringLiteral("The video playback library is not available: %1").arg(error));
    return *library;
}

} // namespace vesk
