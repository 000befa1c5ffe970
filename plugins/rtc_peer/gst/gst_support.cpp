/*
 * Shared helpers for the GStreamer code: they check the installation, build pipelines from text,
 * count live elements and stop pipelines on a worker thread. Completion links GStreamer's threads
 * to coroutines: a promise, a worker or a timer ends it through finish, and resumeLater uses
 * postToUi to continue the waiting coroutine on the application's thread. The state's mutex guards
 * that hand-over. Failures are raised with fail.
 */
#include "gst_support.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <optional>
#include <stdexcept>

namespace vesk::rtc {

// done turns true once, and reply and error are set in the same locked step. The reply is owned
// here until await_resume hands it out; one that nobody collects is freed with the state.
struct CompletionState {
    std::mutex mutex;
    bool done = false;
    QString error;
    GstStructure* reply = nullptr;
    std::coroutine_handle<> handle;

    ~CompletionState() {
        if (reply)
            gst_structure_free(reply);
    }
};

namespace {

std::atomic<int> liveCount{0};

GQuark trackedQuark() {
    static const GQuark quark = g_quark_from_static_string("vesk-rtc-tracked");
    return quark;
}

// Runs on whichever thread drops the last reference, which is why the count is atomic.
void onFinalized(gpointer, GObject*) {
    liveCount.fetch_sub(1);
}

void trackOne(GstElement* element);

void onDeepElementAdded(GstBin*, GstBin*, GstElement* element, gpointer) {
    trackOne(element);
}

void trackOne(GstElement* element) {
    GObject* object = G_OBJECT(element);
    // Both the signal and the walk in trackObjects can meet the same element; the mark makes the
    // second meeting do nothing.
    if (g_object_get_qdata(object, trackedQuark()))
        return;
    g_object_set_qdata(object, trackedQuark(), GINT_TO_POINTER(1));
    liveCount.fetch_add(1);
    g_object_weak_ref(object, onFinalized, nullptr);
}

void resumeLater(const std::shared_ptr<CompletionState>& state) {
    postToUi([state] {
        // The handle is taken out under the lock, so a second post would find none. It is resumed
        // after the lock is released, because await_resume locks the same mutex.
        std::coroutine_handle<> handle;
        {
            std::lock_guard lock(state->mutex);
            handle = std::exchange(state->handle, {});
        }
        if (handle)
            handle.resume();
    });
}

// The first result wins: with a reply after 90 ms and an expiry set to 100 ms, the expiry changes
// nothing. The function takes over reply in either case and frees one that comes too late.
void finish(const std::shared_ptr<CompletionState>& state, GstStructure* reply, const QString& error) {
    bool waiting = false;
    {
        std::lock_guard lock(state->mutex);
        if (state->done) {
            if (reply)
                gst_structure_free(reply);
            return;
        }
        state->done = true;
        state->reply = reply;
        state->error = error;
        waiting = bool(state->handle);
    }
    if (waiting)
        resumeLater(state);
}

// Called once the promise is settled, so gst_promise_wait does not block. A failed operation can
// still count as replied, with the failure in an "error" field, so that field is looked at before
// the reply is passed on.
void onPromiseChanged(GstPromise* promise, gpointer data) {
    const auto& state = *static_cast<std::shared_ptr<CompletionState>*>(data);
    switch (gst_promise_wait(promise)) {
    case GST_PROMISE_RESULT_REPLIED: {
        const GstStructure* reply = gst_promise_get_reply(promise);
        GError* error = nullptr;
        if (reply && gst_structure_has_field(reply, "error") &&
            gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr) && error) {
            const QString text = QString::fromUtf8(error->message);
            g_error_free(error);
            finish(state, nullptr, text);
        } else {
            // The promise owns its reply, so the state keeps a copy that can outlive it.
            finish(state, reply ? gst_structure_copy(reply) : nullptr, {});
        }
        break;
    }
    case GST_PROMISE_RESULT_INTERRUPTED:
        finish(state, nullptr, QStringLiteral("The WebRTC operation was interrupted"));
        break;
    case GST_PROMISE_RESULT_EXPIRED:
        finish(state, nullptr, QStringLiteral("The WebRTC operation expired"));
        break;
    case GST_PROMISE_RESULT_PENDING:
        break;
    }
}

void freeStateBox(gpointer data) {
    delete static_cast<std::shared_ptr<CompletionState>*>(data);
}

// The elements every meeting needs; a missing one is reported by name rather than as a failed link.
constexpr const char* kRequiredElements[] = {
    "webrtcbin",    "nicesrc",      "nicesink",    "dtlssrtpenc", "rtpbin",       "vp8enc",
    "vp8dec",       "rtpvp8pay",    "rtpvp8depay", "opusenc",     "opusdec",      "rtpopuspay",
    "rtpopusdepay", "videoconvert", "videoscale",  "videorate",   "audioconvert", "audioresample",
    "appsrc",       "appsink",      "tee",         "valve",       "queue",        "capsfilter",
    "videotestsrc", "audiotestsrc", "audiomixer",  "fakesink",
};

} // namespace

void ensureGstreamer() {
    // Worked out once, even when several threads call first, and kept for the life of the process:
    // an element installed later is not noticed until a restart. fail is called outside the
    // initialiser, which would run again on the next call if it threw.
    static const std::optional<QString> problem = []() -> std::optional<QString> {
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            const QString text = QStringLiteral("GStreamer cannot start: %1")
                                     .arg(QString::fromUtf8(error ? error->message : "unknown error"));
            g_clear_error(&error);
            return text;
        }
        QStringList missing;
        for (const char* name : kRequiredElements) {
            GstElementFactory* factory = gst_element_factory_find(name);
            if (!factory)
                missing << QString::fromLatin1(name);
            else
                gst_object_unref(factory);
        }
        if (!missing.isEmpty())
            return QStringLiteral("GStreamer elements are missing: %1 (install the GStreamer base, good and "
                                  "bad plugins and the libnice plugin)")
                .arg(missing.join(QStringLiteral(", ")));
        return std::nullopt;
    }();
    if (problem)
        fail(*problem);
}

// Returns after the start-up check and leaves the loading of elements to the pool. If
// ensureGstreamer throws, call_once does not count the call as done, so later calls throw too
// instead of passing silently.
void preparePeerConnections() {
    static std::once_flag started;
    std::call_once(started, [] {
        ensureGstreamer();
        QThreadPool::globalInstance()->start([] {
            // Making one of each runs their plugin's loading and class set-up; dtlsdec, the slowest,
            // makes the certificate (an RSA key).
            for (const char* name :
                 {"dtlsdec", "webrtcbin", "dtlssrtpenc", "dtlssrtpdec", "nicesrc", "nicesink", "srtpenc",
                  "srtpdec", "rtpbin", "rtpjitterbuffer", "rtpvp8depay", "vp8dec", "rtpopusdepay", "opusdec",
                  "rtpvp8pay", "rtpopuspay"}) {
                if (GstElement* element = gst_element_factory_make(name, nullptr))
                    gst_object_unref(gst_object_ref_sink(element));
            }
        });
    });
}

GstElement* makeElement(const char* factory, const char* name) {
    GstElement* element = gst_element_factory_make(factory, name);
    if (!element)
        fail(QStringLiteral("The GStreamer element %1 is not installed").arg(QString::fromLatin1(factory)));
    return element;
}

// TRUE gives the bin ghost pads for its unlinked ends, which AudioOutput fetches as "sink" and
// "src". The parser can return a bin together with an error; that bin is released and the call
// fails. The result is floating until a parent takes it.
GstElement* parseBin(const QString& description) {
    GError* error = nullptr;
    GstElement* bin = gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, &error);
    if (error) {
        const QString text = QString::fromUtf8(error->message);
        g_error_free(error);
        if (bin)
            gst_object_unref(bin);
        fail(QStringLiteral("Cannot build the media pipeline: %1").arg(text));
    }
    return bin;
}

GstElement* parsePipeline(const QString& description) {
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    if (error) {
        const QString text = QString::fromUtf8(error->message);
        g_error_free(error);
        if (pipeline)
            gst_object_unref(pipeline);
        fail(QStringLiteral("Cannot build the media pipeline: %1").arg(text));
    }
    return pipeline;
}

// The caller gets a reference of its own and must release it.
GstElement* childByName(GstElement* bin, const char* name) {
    GstElement* child = gst_bin_get_by_name(GST_BIN(bin), name);
    if (!child)
        fail(QStringLiteral("The media pipeline has no element %1").arg(QString::fromLatin1(name)));
    return child;
}

void trackObjects(GstElement* element) {
    trackOne(element);
    if (!GST_IS_BIN(element))
        return;
    // Connected before the walk, so that an element added meanwhile is not missed. The walk covers
    // those already inside, nested bins included.
    g_signal_connect(element, "deep-element-added", G_CALLBACK(onDeepElementAdded), nullptr);
    GstIterator* iterator = gst_bin_iterate_recurse(GST_BIN(element));
    GValue item = G_VALUE_INIT;
    bool more = true;
    while (more) {
        switch (gst_iterator_next(iterator, &item)) {
        case GST_ITERATOR_OK:
            trackOne(GST_ELEMENT(g_value_get_object(&item)));
            g_value_reset(&item);
            break;
        case GST_ITERATOR_RESYNC:
            // The bin changed during the walk, which starts over; elements already marked are not
            // counted again.
            gst_iterator_resync(iterator);
            break;
        default:
            more = false;
            break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(iterator);
}

int liveObjects() {
    return liveCount.load();
}

// The call is queued even from the application's own thread, so the function never runs inside its
// caller. Without an application object it is dropped.
void postToUi(std::function<void()> function) {
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(function), Qt::QueuedConnection);
}

// Takes over the caller's reference. Going to NULL waits for the streaming threads, which could
// hold up the caller, or deadlock if the caller is one of them, so a worker does it. after runs on
// that worker, and not at all when pipeline is null.
void releasePipeline(GstElement* pipeline, std::function<void()> after) {
    if (!pipeline)
        return;
    QThreadPool::globalInstance()->start([pipeline, after = std::move(after)] {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        if (after)
            after();
    });
}

// Like releasePipeline, but the coroutine goes on only when the reference has been dropped. The
// worker's copy of stopped shares its state with the waiter, so completion is noticed whether it
// comes before or after the co_await.
QCoro::Task<void> stopPipeline(GstElement* pipeline) {
    if (!pipeline)
        co_return;
    Completion stopped;
    QThreadPool::globalInstance()->start([pipeline, stopped] {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        stopped.complete();
    });
    Completion::Awaiter waiter = stopped.awaiter();
    co_await waiter;
}

QString messageErrorText(GstMessage* message) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
        gst_message_parse_error(message, &error, &debug);
    else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING)
        gst_message_parse_warning(message, &error, &debug);
    const QString text = QString::fromUtf8(error ? error->message : "unknown media error");
    g_clear_error(&error);
    g_free(debug);
    return text;
}

Completion::Completion() : state_(std::make_shared<CompletionState>()) {}

void Completion::complete(GstStructure* reply) const {
    finish(state_, reply, {});
}

void Completion::completeWithError(const QString& error) const {
    finish(state_, nullptr, error);
}

// The timer holds the state weakly, so it does not keep a finished operation alive. If a result
// came first, finish ignores the expiry.
void Completion::expireAfter(int milliseconds, const QString& text) const {
    std::weak_ptr<CompletionState> weak = state_;
    QTimer::singleShot(milliseconds, QCoreApplication::instance(), [weak, text] {
        if (auto state = weak.lock())
            finish(state, nullptr, text);
    });
}

GstPromise* Completion::newPromise() const {
    // The promise owns a shared pointer on the heap, so the state lasts until freeStateBox runs,
    // even if the Completion is gone by then.
    return gst_promise_new_with_change_func(onPromiseChanged, new std::shared_ptr<CompletionState>(state_),
                                            freeStateBox);
}

bool Completion::Awaiter::await_ready() const noexcept {
    std::lock_guard lock(state->mutex);
    return state->done;
}

// A result can arrive between await_ready and this lock. If it came first, finish saw no handle
// and the resume is posted here; if the handle is stored first, finish posts it. Just one of them
// does, so the coroutine is resumed once. There is room for one waiter.
void Completion::Awaiter::await_suspend(std::coroutine_handle<> handle) {
    bool done = false;
    {
        std::lock_guard lock(state->mutex);
        state->handle = handle;
        done = state->done;
    }
    if (done)
        resumeLater(state);
}

// Non-empty text marks a failure, so completeWithError needs a text. The reply passes to the
// caller, who must free it; it is null if the operation gave none.
GstStructure* Completion::Awaiter::await_resume() {
    std::lock_guard lock(state->mutex);
    if (!state->error.isEmpty())
        fail(state->error);
    return std::exchange(state->reply, nullptr);
}

} // namespace vesk::rtc
