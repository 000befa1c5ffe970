// What the application module uses of the engine: the view it builds its interface into, the
// platform services that plugins registered, and the asset folder.
#pragma once

#include "engine_api.h"

#include <QRect>
#include <QString>

class QWidget;

namespace toolkit {

// The view of the running engine; null before a view exists.
ENGINE_EXPORT QWidget* rootView();
// A service object that a plugin registered, or null.
ENGINE_EXPORT void* lookupService(const char* name);
// Registers a service outside a plugin (tests register fakes this way). Replaces an earlier one.
ENGINE_EXPORT void registerService(const char* name, void* service, EngineServiceDestructor destroy);
// The absolute path of a file in the module's asset folder.
ENGINE_EXPORT QString assetPath(const QString& relative);
// Asks for a frame; next-frame callbacks run after it.
ENGINE_EXPORT void requestFrame();

// The first window's place (of its frame, as QWidget::move takes it) and the size of its client
// area: 1280 x 720 at (10, 10) of the screen's available area when that fits, else shrunk and
// centred so that the window with its frame stays on the available area.
ENGINE_EXPORT QRect firstWindowGeometry(const QRect& available);

template <typename T> T* service(const char* name) {
    return static_cast<T*>(lookupService(name));
}

} // namespace toolkit
