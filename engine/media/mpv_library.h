// The video playback library, loaded at run time: from LIBMPV_LIBRARY_PATH when it is set, else
// by its usual names. Loading it pulls in the whole codec stack, so it happens off the UI thread and
// only when a video is first opened.
#pragma once

#include <mpv/client.h>
#include <mpv/render.h>
#include <QString>

namespace vesk {

struct MpvLibrary {
    decltype(&::mpv_create) create = nullptr;
    decltype(&::mpv_initialize) initialize = nullptr;
    decltype(&::mpv_terminate_destroy) terminateDestroy = nullptr;
    decltype(&::mpv_set_option_string) setOptionString = nullptr;
    decltype(&::mpv_set_property) setProperty = nullptr;
    decltype(&::mpv_set_property_string) setPropertyString = nullptr;
    decltype(&::mpv_get_property) getProperty = nullptr;
    decltype(&::mpv_set_property_async) setPropertyAsync = nullptr;
    decltype(&::mpv_get_property_async) getPropertyAsync = nullptr;
    decltype(&::mpv_command) command = nullptr;
    decltype(&::mpv_command_async) commandAsync = nullptr;
    decltype(&::mpv_wait_event) waitEvent = nullptr;
    decltype(&::mpv_wakeup) wakeup = nullptr;
    decltype(&::mpv_set_wakeup_callback) setWakeupCallback = nullptr;
    decltype(&::mpv_observe_property) observeProperty = nullptr;
    decltype(&::mpv_error_string) errorString = nullptr;
    decltype(&::mpv_free) free = nullptr;
    decltype(&::mpv_render_context_create) renderContextCreate = nullptr;
    decltype(&::mpv_render_context_render) renderContextRender = nullptr;
    decltype(&::mpv_render_context_set_update_callback) renderContextSetUpdateCallback = nullptr;
    decltype(&::mpv_render_context_update) renderContextUpdate = nullptr;
    decltype(&::mpv_render_context_free) renderContextFree = nullptr;
    decltype(&::mpv_render_context_report_swap) renderContextReportSwap = nullptr;
};

// Loads the library once per process (thread-safe). Null when it cannot be loaded; error then
// says why.
const MpvLibrary* loadMpvLibrary(QString* error = nullptr);

// The loaded library; throws a Failure when it is not available.
const MpvLibrary& mpvLibrary();

// Whether the library file is installed, without loading it: loading maps the whole codec stack
// (tens of megabytes and over 100 ms), which waits until a video is first opened. False with the
// reason in error when no candidate file is found.
bool findMpvLibrary(QString* error = nullptr);

} // namespace vesk
