// Platform services: the video playback library and the players made with it. Plain interfaces,
// so that plugin libraries implement them without the module's meta objects.
#pragma once

#include "media/mpv_library.h"

#include <functional>
#include <memory>
#include <QString>

class QWidget;

namespace vesk {

// The playback library, loaded once per process on first use.
inline constexpr char VideoLibrariesService[] = "video_libs";

class VideoLibraries {
public:
    virtual ~VideoLibraries() = default;
    // The loaded library, or null with the reason in error. May block while it loads: call it off
    // the interface thread the first time.
    virtual const MpvLibrary* playbackLibrary(QString* error) = 0;
};

inline constexpr char VideoOutputService[] = "video_output";

// What a player tells its owner, always on the interface thread.
struct VideoPlayerEvents {
    std::function<void()> firstFrame;           // the first picture is on the view
    std::function<void(const QString&)> failed; // the file cannot be played; the player stays idle
    std::function<void()> changed;              // position, pause, volume or duration changed
};

// One player of one local file. Deleting it stops playback and releases the library's player and
// its view.
class VideoPlayer {
public:
    virtual ~VideoPlayer() = default;
    // The picture fitted inside on black, with the player's controls (play and pause, position,
    // volume) under it. Owned by the player; its parent is the caller's.
    virtual QWidget* view() = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void togglePause() = 0;
    virtual void seek(double seconds) = 0;
    virtual void setVolume(int percent) = 0; // 0 to 100

    virtual bool paused() const = 0;
    virtual double position() const = 0; // seconds
    virtual double duration() const = 0; // seconds; 0 until known
    virtual int volume() const = 0;
    virtual bool hasFrame() const = 0;
};

class VideoOutput {
public:
    virtual ~VideoOutput() = default;
    // Opens the file and starts playing at once. Throws a std::exception with a clear text when no
    // player can be made; a file that turns out not to be a video is reported through
    // events.failed.
    // Loads the playback library, so that the first play press does not wait for it. Blocks: call
    // it off the interface thread. False with the reason in error when no player can be made.
    virtual bool prepare(QString* error) = 0;
    // The controls are named in Chinese when asked.
    virtual std::unique_ptr<VideoPlayer> open(const QString& path, VideoPlayerEvents events, QWidget* parent,
                                              bool isChinese = false) = 0;
};

} // namespace vesk
