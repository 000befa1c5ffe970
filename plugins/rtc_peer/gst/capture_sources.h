// The GStreamer sources behind each capture: camera, microphone, screen or window, or the test
// sources that machines without a camera or microphone use.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace vesk::rtc {

// The test sources: the environment variable VESK_TEST_MEDIA, when set and not empty, replaces
// camera and microphone by videotestsrc and audiotestsrc and plays remote audio into nothing. Its
// value is a comma-separated list of videotestsrc patterns ("red,green,blue", "ball"); successive
// captures take them in turn, so that each participant of a test sends a picture of its own.
struct TestMediaSetting {
    bool enabled = false;
    QStringList patterns;

    static TestMediaSetting fromEnvironment();
    // The pattern of the n-th capture (0-based).
    QString pattern(int index) const;
};

struct FrameRateRange {
    int min = 15;
    int max = 30;
};

// Launch descriptions that end in raw video or raw audio (no trailing "!").
QString testVideoSource(const QString& pattern, FrameRateRange rates);
QString cameraSource(FrameRateRange rates);
QString testAudioSource();
QString microphoneSource();

struct DisplaySource {
    QString description;
    quint32 window = 0; // the X window of a window capture; 0 for the screen
};

// The source for a display capture id (capture::CaptureSourceId); none for an id of another form.
std::optional<DisplaySource> displaySource(const QString& sourceId, FrameRateRange rates);

// The frame rate range of video constraints, kept inside 1..60 frames per second.
FrameRateRange frameRates(std::optional<double> min, std::optional<double> max);

} // namespace vesk::rtc
