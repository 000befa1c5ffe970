// What the WebRTC service needs around GStreamer: lazy start-up, element creation with clear
// failures, counting of live objects, and handing work from streaming threads to the UI thread.
#pragma once

#include "rtc_failure.h"

#include <gst/gst.h>

#include <QString>

#include <coroutine>
#include <functional>
#include <memory>
#include <mutex>
#include <qcorotask.h>

namespace vesk::rtc {

// Starts GStreamer on first use (the app's start-up never loads it) and checks that the elements
// the service builds with are installed.
void ensureGstreamer();
// Loads, on a worker thread and once, what the first peer connection would otherwise load on the
// way to its first picture: the ICE, DTLS and RTP plugins, the decoders, and the DTLS certificate
// that every connection of the process shares.
void preparePeerConnections();

GstElement* makeElement(const char* factory, const char* name = nullptr);
// A bin from a launch description with its unlinked pads ghosted.
GstElement* parseBin(const QString& description);
// A pipeline from a launch description.
GstElement* parsePipeline(const QString& description);
GstElement* childByName(GstElement* bin, const char* name); // a new reference; fails when missing

// Counts the object and, for a bin, every element it holds now or later, until finalized.
void trackObjects(GstElement* element);
int liveObjects();

// Runs the function on the UI thread, after the events already queued there.
void postToUi(std::function<void()> function);

// Sets the pipeline to NULL on a worker thread (a state change can block), drops the caller's
// reference, then runs `after` there. The awaitable form completes on the UI thread once the
// pipeline has stopped.
void releasePipeline(GstElement* pipeline, std::function<void()> after = {});
QCoro::Task<void> stopPipeline(GstElement* pipeline);

// The first error of a bus message as text.
QString messageErrorText(GstMessage* message);

struct GstObjectUnref {
    void operator()(gpointer object) const {
        if (object)
            gst_object_unref(object);
    }
};
template <typename T> using GstRef = std::unique_ptr<T, GstObjectUnref>;

// A one-shot event: a coroutine on the UI thread awaits it and any thread completes it, with an
// error text or with a reply structure (owned by the awaiter's caller afterwards).
class Completion {
public:
    Completion();

    // The first call wins; later calls do nothing.
    void complete(GstStructure* reply = nullptr) const;
    void completeWithError(const QString& error) const;
    // Completes with "text" unless completed within `milliseconds` (call on the UI thread).
    void expireAfter(int milliseconds, const QString& text) const;

    // Awaiting gives the reply structure or throws the error; name the awaiter as a local.
    struct Awaiter {
        std::shared_ptr<struct CompletionState> state;
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> handle);
        GstStructure* await_resume();
    };
    Awaiter awaiter() const { return Awaiter{state_}; }

    // A promise for webrtcbin whose reply completes this; the caller unrefs it.
    GstPromise* newPromise() const;

private:
    std::shared_ptr<struct CompletionState> state_;
};

// Signal handler data: a weak reference that lives as long as the connection.
template <typename T> gpointer weakBox(const std::shared_ptr<T>& object) {
    return new std::weak_ptr<T>(object);
}
template <typename T> void freeWeakBox(gpointer data, GClosure*) {
    delete static_cast<std::weak_ptr<T>*>(data);
}
template <typename T> std::shared_ptr<T> unbox(gpointer data) {
    return static_cast<std::weak_ptr<T>*>(data)->lock();
}
template <typename T, typename Handler>
gulong connectWeak(gpointer instance, const char* signal, Handler handler, const std::shared_ptr<T>& object) {
    return g_signal_connect_data(instance, signal, G_CALLBACK(handler), weakBox(object), freeWeakBox<T>,
                                 GConnectFlags(0));
}

} // namespace vesk::rtc
