// The desktop capturer on X11: monitors from RandR, windows from the window manager's client list,
// pictures from the screen and from Composite's window pixmaps, listed on a worker thread over an X
// connection of its own.
#pragma once

#include "platform/desktop_capturer.h"

#include <QList>
#include <QObject>
#include <QSize>
#include <QThreadPool>
#include <QTimer>

#include <map>
#include <memory>

namespace vesk::rtc {

// The largest thumbnail made; a card shows it at about 240 x 200.
inline constexpr QSize kThumbnailSize{320, 240};

// What changed between two listings, in the order the listeners are told: removed, added, then
// name and picture changes of the sources that stayed.
struct SourceChanges {
    QList<capture::CaptureSource> removed;
    QList<capture::CaptureSource> added;
    QList<capture::CaptureSource> renamed;
    QList<capture::CaptureSource> repainted;
};
SourceChanges compareListings(const QList<capture::CaptureSource>& before,
                              const QList<capture::CaptureSource>& after);

class X11DesktopCapturer final : public capture::DesktopCapturer {
public:
    X11DesktopCapturer();
    ~X11DesktopCapturer() override;

    QCoro::Task<QList<capture::CaptureSource>> getSources(QList<capture::SourceKind> kinds) override;
    void updateSources(QList<capture::SourceKind> kinds) override;
    int subscribe(capture::SourceChange change, Listener listener) override;
    QCoro::Task<void> cancel(int subscription) override;

    struct Worker;

private:
    void deliver(const SourceChanges& changes);
    // Windows stay redirected while the X connection lives; once no picker has asked for a while,
    // the connection goes and the server draws them as before.
    void closeWhenIdle();

    std::shared_ptr<Worker> worker_;
    QThreadPool pool_;
    // Receives the worker's results on the user-interface thread; goes with this object.
    QObject context_;
    QTimer idle_;
    std::map<int, std::pair<capture::SourceChange, Listener>> listeners_;
    int lastListener_ = 0;
    bool updating_ = false;
};

} // namespace vesk::rtc
