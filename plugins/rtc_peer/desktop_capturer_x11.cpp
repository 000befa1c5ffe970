/*
 * Lists the screens and windows of an X display with a small picture of each, either as a whole
 * list or as the changes since the last one. Requests are queued to a pool of one thread, where
 * the worker talks to the X server, and results come back through an awaited future or a queued
 * call. Both kinds of request store their listing in the worker as the baseline for the next
 * comparison. The connection opens when a listing needs it and closes after ten seconds without a
 * request.
 */
#include "desktop_capturer_x11.h"

#include <QHash>
#include <QMetaObject>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <qcorofuture.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

namespace vesk::rtc {

using capture::CaptureSource;
using capture::CaptureSourceId;
using capture::SourceChange;
using capture::SourceKind;

namespace {

// xcb replies are malloc'ed.
template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;
// A failed request gives a null pointer, which the wrapper holds without freeing anything, so
// callers test the result before reading it.
template <typename T> Reply<T> reply(T* value) {
    return Reply<T>(value, &std::free);
}

// Gives a null image for a missing reply, an empty size or a depth below 24.
QImage thumbnailOf(xcb_get_image_reply_t* image, int width, int height) {
    if (!image || width <= 0 || height <= 0 || image->depth < 24)
        return {};
    // The QImage below reads the reply's memory without knowing its length, so the size is checked
    // first: 100×50 pixels need 20000 bytes.
    const int length = xcb_get_image_data_length(image);
    if (length < width * height * 4)
        return {};
    // 24- and 32-bit pictures come as 4 bytes a pixel, blue first, which is RGB32 here.
    const QImage whole(xcb_get_image_data(image), width, height, width * 4, QImage::Format_RGB32);
    // The deep copy is needed because `whole` only borrows the reply's memory, which grab() frees
    // when it returns.
    if (width <= kThumbnailSize.width() && height <= kThumbnailSize.height())
        return whole.copy();
    // A fast step down to twice the size first keeps a 4K picture cheap; the smooth step after it
    // keeps text readable.
    const QSize target = QSize(width, height).scaled(kThumbnailSize, Qt::KeepAspectRatio);
    const QImage halfway = whole.scaled(target * 2, Qt::KeepAspectRatio, Qt::FastTransformation);
    return halfway.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace

// An empty error means success, even when no sources were found.
struct ListingResult {
    QList<CaptureSource> sources;
    QString error;
};

// Lives on the capturer's one worker thread (and the mutex keeps it so).
struct X11DesktopCapturer::Worker {
    std::mutex mutex;
    xcb_connection_t* connection = nullptr;
    xcb_screen_t* screen = nullptr;
    int screenNumber = 0;
    xcb_ewmh_connection_t ewmh{};
    bool ewmhReady = false;
    bool composite = false;
    bool randr = false;
    // The windows this connection has redirected, so that each is redirected once. Cleared on
    // disconnect, because the server then forgets them too.
    QSet<xcb_window_t> redirected;
    // The last successful listing. It outlives a disconnect, so closing an idle connection does
    // not make every source look new afterwards.
    QList<CaptureSource> previous;

    ~Worker() { disconnect(); }

    // May be called at any time, also twice or before the first connection: everything released is
    // reset at once.
    void disconnect() {
        if (ewmhReady)
            xcb_ewmh_connection_wipe(&ewmh);
        ewmhReady = false;
        if (connection)
            xcb_disconnect(connection); // the server ends the redirections of this connection
        connection = nullptr;
        screen = nullptr;
        redirected.clear();
    }

    // Returns an empty string when the connection is usable, otherwise the message for the caller.
    // A healthy connection is reused, a broken one is released and opened anew.
    QString connect() {
        if (connection && !xcb_connection_has_error(connection))
            return {};
        disconnect();
        connection = xcb_connect(nullptr, &screenNumber);
        // xcb_connect() does not return null on failure but an object in an error state, which
        // must be released as well.
        if (xcb_connection_has_error(connection)) {
            disconnect();
            return QStringLiteral("There is no X display to share from");
        }
        xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
        // The server's screens come as a list that can only be walked, so this steps forward to
        // the one the display name chose.
        for (int i = 0; i < screenNumber && roots.rem; ++i)
            xcb_screen_next(&roots);
        screen = roots.data;
        if (!screen) {
            disconnect();
            return QStringLiteral("The X display has no screen");
        }
        if (const auto* ext = xcb_get_extension_data(connection, &xcb_randr_id); ext && ext->present) {
            auto version = reply(xcb_randr_query_version_reply(
                connection, xcb_randr_query_version(connection, 1, 5), nullptr));
            // The monitor request used by screens() came with RandR 1.5. Without it the whole X
            // screen is offered as one source.
            randr = version && (version->major_version > 1 || version->minor_version >= 5);
        }
        if (const auto* ext = xcb_get_extension_data(connection, &xcb_composite_id); ext && ext->present) {
            auto version = reply(xcb_composite_query_version_reply(
                connection, xcb_composite_query_version(connection, 0, 4), nullptr));
            // Named window pixmaps came with 0.2.
            composite = version && (version->major_version > 0 || version->minor_version >= 2);
        }
        // Loads the atoms that the window list and window names are asked with; windows() gives
        // nothing unless this succeeded.
        ewmhReady = xcb_ewmh_init_atoms_replies(&ewmh, xcb_ewmh_init_atoms(connection, &ewmh), nullptr);
        return {};
    }

    QImage grab(xcb_drawable_t drawable, int x, int y, int width, int height) {
        if (width <= 0 || height <= 0)
            return {};
        // Waits for the server's answer. If the request fails the reply is null and the source is
        // simply listed without a picture.
        auto image = reply(
            xcb_get_image_reply(connection,
                                xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, int16_t(x),
                                              int16_t(y), uint16_t(width), uint16_t(height), ~0u),
                                nullptr));
        return thumbnailOf(image.get(), width, height);
    }

    QList<CaptureSource> screens() {
        QList<QRect> areas;
        if (randr) {
            // The last argument limits the answer to active monitors.
            auto monitors = reply(xcb_randr_get_monitors_reply(
                connection, xcb_randr_get_monitors(connection, screen->root, 1), nullptr));
            if (monitors)
                for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
                     xcb_randr_monitor_info_next(&it))
                    areas << QRect(it.data->x, it.data->y, it.data->width, it.data->height);
        }
        const QRect whole(0, 0, screen->width_in_pixels, screen->height_in_pixels);
        QList<CaptureSource> sources;
        // With one monitor or none reported, the whole X screen is the source and its id carries
        // no area. Two 1920×1080 monitors side by side give "Screen 1" at x = 0 and "Screen 2" at
        // x = 1920.
        const bool one = areas.size() <= 1;
        if (one)
            areas = {whole};
        for (qsizetype i = 0; i < areas.size(); ++i) {
            // The server refuses to read pixels outside the root window, so the area is cut to it,
            // and a monitor wholly outside is skipped.
            const QRect area = areas[i] & whole;
            if (area.isEmpty())
                continue;
            CaptureSource source;
            source.kind = SourceKind::Screen;
            source.id = one ? CaptureSourceId::forScreen() : CaptureSourceId::forScreen(area);
            source.name = one ? QStringLiteral("Screen") : QStringLiteral("Screen %1").arg(i + 1);
            source.thumbnail = grab(screen->root, area.x(), area.y(), area.width(), area.height());
            sources << source;
        }
        return sources;
    }

    QString windowName(xcb_window_t window) {
        xcb_ewmh_get_utf8_strings_reply_t name;
        // The UTF-8 name is tried first, as it holds any script. The text is copied before the
        // reply that owns its bytes is wiped.
        if (xcb_ewmh_get_wm_name_reply(&ewmh, xcb_ewmh_get_wm_name(&ewmh, window), &name, nullptr)) {
            const QString text = QString::fromUtf8(name.strings, name.strings_len);
            xcb_ewmh_get_utf8_strings_reply_wipe(&name);
            return text;
        }
        // ICCCM's WM_NAME, in Latin-1 (or compound text, read the same for its ASCII part).
        auto property = reply(xcb_get_property_reply(
            connection,
            xcb_get_property(connection, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
            nullptr));
        // Format 8 means plain bytes. A window without this property answers with format 0 and so
        // gets an empty name.
        if (!property || property->format != 8)
            return {};
        return QString::fromLatin1(static_cast<const char*>(xcb_get_property_value(property.get())),
                                   xcb_get_property_value_length(property.get()));
    }

    QImage windowPicture(xcb_window_t window) {
        auto attributes = reply(xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, window), nullptr));
        auto geometry =
            reply(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
        // The window may have closed since the list was read, which leaves a null reply. One that
        // is not viewable, such as a minimised window, has no contents to name, so it is listed
        // without a picture.
        if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            return {};
        if (!redirected.contains(window)) {
            // Kept redirected while this connection lives, so that the pixmap stays current and a
            // covered window shows whole.
            xcb_composite_redirect_window(connection, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
            redirected.insert(window);
        }
        const xcb_pixmap_t pixmap = xcb_generate_id(connection);
        // The checked request waits for the server's verdict, so a window that closed just now is
        // noticed before its pixmap is read.
        auto error = reply(xcb_request_check(
            connection, xcb_composite_name_window_pixmap_checked(connection, window, pixmap)));
        if (error)
            return {};
        QImage picture = grab(pixmap, 0, 0, geometry->width, geometry->height);
        // The pixmap is held by the server under this name; without freeing it, each listing would
        // leave one behind for every window.
        xcb_free_pixmap(connection, pixmap);
        return picture;
    }

    QList<CaptureSource> windows() {
        // Without a window manager there is no list of windows, and without Composite no picture
        // of a covered one: screens only.
        if (!ewmhReady || !composite)
            return {};
        xcb_ewmh_get_windows_reply_t list;
        // The list holds memory only if this call succeeds, so the early return has nothing to
        // wipe.
        if (!xcb_ewmh_get_client_list_reply(&ewmh, xcb_ewmh_get_client_list(&ewmh, screenNumber), &list,
                                            nullptr))
            return {};
        QList<CaptureSource> sources;
        QSet<xcb_window_t> present;
        for (uint32_t i = 0; i < list.windows_len; ++i) {
            const xcb_window_t window = list.windows[i];
            present.insert(window);
            CaptureSource source;
            source.kind = SourceKind::Window;
            source.id = CaptureSourceId::forWindow(window);
            source.name = windowName(window);
            source.thumbnail = windowPicture(window);
            sources << source;
        }
        xcb_ewmh_get_windows_reply_wipe(&list);
        // Forgets closed windows. The server may give an old id to a new window, which would
        // otherwise be taken for redirected already.
        redirected.intersect(present);
        return sources;
    }

    // Runs on the pool thread and blocks on the server. The lock is held throughout, so the
    // connection cannot be closed halfway through a listing.
    ListingResult list(const QList<SourceKind>& kinds) {
        std::lock_guard lock(mutex);
        ListingResult result;
        result.error = connect();
        if (!result.error.isEmpty())
            return result;
        if (kinds.contains(SourceKind::Screen))
            result.sources << screens();
        if (kinds.contains(SourceKind::Window))
            result.sources << windows();
        // Once the connection breaks, replies come back null and the lists come out short or
        // empty. Without this check such a result would pass for success and sources would be
        // reported as removed.
        if (xcb_connection_has_error(connection)) {
            disconnect();
            return ListingResult{{}, QStringLiteral("The connection to the X display was lost")};
        }
        return result;
    }
};

// Matches sources by id, so order does not matter. From {A, B} to {B with a new name, C} it gives
// C as added, B as renamed and A as removed.
SourceChanges compareListings(const QList<CaptureSource>& before, const QList<CaptureSource>& after) {
    QHash<QString, const CaptureSource*> old;
    // The map points into `before`, which must stay unchanged until the comparison ends.
    for (const CaptureSource& source : before)
        old.insert(source.id, &source);
    QSet<QString> now;
    SourceChanges changes;
    for (const CaptureSource& source : after) {
        now.insert(source.id);
        const CaptureSource* earlier = old.value(source.id);
        if (!earlier) {
            changes.added << source;
            continue;
        }
        // The two checks are independent: a source with both a new name and a new picture lands in
        // both lists.
        if (earlier->name != source.name)
            changes.renamed << source;
        if (earlier->thumbnail != source.thumbnail)
            changes.repainted << source;
    }
    for (const CaptureSource& source : before)
        if (!now.contains(source.id))
            changes.removed << source;
    return changes;
}

X11DesktopCapturer::X11DesktopCapturer() : worker_(std::make_shared<Worker>()) {
    // One thread: listings run one after another, each over the one X connection.
    pool_.setMaxThreadCount(1);
    idle_.setSingleShot(true);
    idle_.setInterval(10000);
    QObject::connect(&idle_, &QTimer::timeout, &context_, [this] {
        const std::shared_ptr<Worker> worker = worker_;
        // The disconnect goes through the pool as well, so it waits its turn behind a listing and
        // does not block the user interface. The job's own pointer keeps the worker alive.
        pool_.start([worker] {
            std::lock_guard lock(worker->mutex);
            worker->disconnect();
        });
    });
}

void X11DesktopCapturer::closeWhenIdle() {
    // Starting a running timer begins its ten seconds again, so a steady series of requests keeps
    // the connection open.
    idle_.start();
}

X11DesktopCapturer::~X11DesktopCapturer() {
    // Blocks until queued and running jobs are done, so none is still at work when the members are
    // destroyed.
    pool_.waitForDone();
}

QCoro::Task<QList<CaptureSource>> X11DesktopCapturer::getSources(QList<SourceKind> kinds) {
    closeWhenIdle();
    const std::shared_ptr<Worker> worker = worker_;
    QFuture<ListingResult> listing = QtConcurrent::run(&pool_, [worker, kinds] {
        ListingResult result = worker->list(kinds);
        // Only a good listing becomes the baseline; after a failure the next update still compares
        // with the last good one.
        if (result.error.isEmpty())
            worker->previous = result.sources;
        return result;
    });
    // The calling thread stays free while the listing runs. A failure is thrown to whoever awaits
    // the task.
    const ListingResult result = co_await listing;
    if (!result.error.isEmpty())
        throw std::runtime_error(result.error.toStdString());
    co_return result.sources;
}

void X11DesktopCapturer::updateSources(QList<SourceKind> kinds) {
    // A listing still running answers this tick too.
    closeWhenIdle();
    if (updating_)
        return;
    // Set here and cleared in the queued call below, both on the user-interface thread, so it
    // needs no lock.
    updating_ = true;
    const std::shared_ptr<Worker> worker = worker_;
    QObject* context = &context_;
    pool_.start([this, worker, kinds, context] {
        ListingResult result = worker->list(kinds);
        SourceChanges changes;
        // On failure the changes stay empty and no listener is told. The call below is queued all
        // the same, since otherwise updating_ would stay set and block later updates.
        if (result.error.isEmpty()) {
            changes = compareListings(worker->previous, result.sources);
            worker->previous = result.sources;
        }
        // Queued to the user-interface thread; dropped once the capturer is gone.
        QMetaObject::invokeMethod(
            context,
            [this, changes] {
                updating_ = false;
                deliver(changes);
            },
            Qt::QueuedConnection);
    });
}

void X11DesktopCapturer::deliver(const SourceChanges& changes) {
    const auto tell = [this](SourceChange change, const QList<CaptureSource>& sources) {
        // Going through a copy of the map lets a listener subscribe or cancel while it is being
        // called. The count() check skips one that an earlier listener has just cancelled.
        for (const CaptureSource& source : sources)
            for (const auto& [id, listener] : std::map(listeners_))
                if (listener.first == change && listeners_.count(id))
                    listener.second(source);
    };
    // Removals go out first. A source announced as added is not repeated as renamed or repainted
    // in the same round, because compareListings() puts it in one list only.
    tell(SourceChange::Removed, changes.removed);
    tell(SourceChange::Added, changes.added);
    tell(SourceChange::NameChanged, changes.renamed);
    tell(SourceChange::ThumbnailChanged, changes.repainted);
}

int X11DesktopCapturer::subscribe(SourceChange change, Listener listener) {
    // Ids count upwards and are not reused, so cancelling late cannot hit someone else's listener.
    listeners_[++lastListener_] = {change, std::move(listener)};
    return lastListener_;
}

QCoro::Task<void> X11DesktopCapturer::cancel(int subscription) {
    // Runs as soon as cancel() is called, even if the task is not awaited. An unknown or already
    // cancelled id changes nothing.
    listeners_.erase(subscription);
    co_return;
}

} // namespace vesk::rtc
