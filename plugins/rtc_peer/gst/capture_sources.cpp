/*
 * Turns capture requests into GStreamer launch text; no pipeline is built here. A caller first
 * limits the requested frame rates with frameRates, then passes the range to a video source
 * function and builds a pipeline from the description it returns. TestMediaSetting reads the
 * environment and tells the caller whether to use the test sources instead.
 */
#include "capture_sources.h"

#include "platform/desktop_capturer.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace vesk::rtc {

// A non-empty value enables the test sources even if no word in it is usable: "Red,b@ll,green"
// gives red and green, while "b@ll" alone leaves the list empty, and pattern then falls back to
// smpte.
TestMediaSetting TestMediaSetting::fromEnvironment() {
    TestMediaSetting setting;
    const QString value = qEnvironmentVariable("VESK_TEST_MEDIA").trimmed();
    if (value.isEmpty())
        return setting;
    setting.enabled = true;
    static const QRegularExpression word(QStringLiteral("^[a-z0-9-]+$"));
    for (const QString& part : value.split(u',', Qt::SkipEmptyParts)) {
        const QString pattern = part.trimmed().toLower();
        // Only pattern names reach the launch description.
        if (word.match(pattern).hasMatch())
            setting.patterns << pattern;
    }
    return setting;
}

// With three patterns, index 4 gives 4 % 3 = 1, the second one. The index must not be negative.
QString TestMediaSetting::pattern(int index) const {
    if (patterns.isEmpty())
        return QStringLiteral("smpte");
    return patterns[index % patterns.size()];
}

// max is settled first because it bounds min. 29.97 rounds to 30 and 120 becomes 60; min 24 with
// max 10 gives 10..10, and max 5 alone gives 5..5.
FrameRateRange frameRates(std::optional<double> min, std::optional<double> max) {
    const auto clampRate = [](double rate) { return std::clamp(int(std::lround(rate)), 1, 60); };
    FrameRateRange range;
    range.max = max ? clampRate(*max) : 30;
    range.min = min ? std::min(clampRate(*min), range.max) : std::min(15, range.max);
    return range;
}

QString testVideoSource(const QString& pattern, FrameRateRange rates) {
    return QStringLiteral(
               "videotestsrc is-live=true pattern=%1 ! video/x-raw,width=640,height=480,framerate=%2/1")
        .arg(pattern)
        .arg(rates.max);
}

QString cameraSource(FrameRateRange rates) {
    // Cameras offer raw frames or JPEG; the fastest rate inside the range is taken.
    const QString range = QStringLiteral("framerate=[%1/1,%2/1]").arg(rates.min).arg(rates.max);
    // decodebin decodes JPEG and lets raw frames through, so the description ends in raw video
    // whichever format the camera gives.
    return QStringLiteral(
               "v4l2src ! capsfilter caps=\"video/x-raw,%1;image/jpeg,%1\" ! decodebin ! videoconvert")
        .arg(range);
}

QString testAudioSource() {
    return QStringLiteral("audiotestsrc is-live=true wave=sine freq=440 volume=0.05 samplesperbuffer=480");
}

QString microphoneSource() {
    return QStringLiteral("autoaudiosrc");
}

std::optional<DisplaySource> displaySource(const QString& sourceId, FrameRateRange rates) {
    const auto id = capture::CaptureSourceId::parse(sourceId);
    if (!id)
        return std::nullopt;
    // Converted at once: ximagesrc's buffers keep the source alive, so none may outlive the
    // pipeline (in a preview frame, say).
    const QString tail =
        QStringLiteral(" ! video/x-raw,framerate=%1/1 ! videoconvert ! video/x-raw,format=I420")
            .arg(rates.max);
    const QString base = QStringLiteral("ximagesrc use-damage=false show-pointer=true");
    if (id->kind == capture::SourceKind::Window)
        return DisplaySource{base + QStringLiteral(" xid=%1").arg(id->window) + tail, id->window};
    if (!id->area)
        return DisplaySource{base + tail};
    // QRect::right() is x + width - 1: an area at x 1920 that is 1280 wide ends at 3199.
    const QRect area = *id->area;
    // The end coordinates are the last pixel inside the area.
    return DisplaySource{base +
                         QStringLiteral(" startx=%1 starty=%2 endx=%3 endy=%4")
                             .arg(area.x())
                             .arg(area.y())
                             .arg(area.right())
                             .arg(area.bottom()) +
                         tail};
}

} // namespace vesk::rtc
