// Media rows: a conversation of 500 image messages scrolled from end to end, drawn as the message
// view draws its visible rows (box size, the decoded picture or its hourglass), against the same
// scroll over 500 text rows in the same run; frames per second and the peak resident memory. Then
// the time from a video message's play press to its first frame, on a local file, cold (the
// playback library loads on the first video) and warm.
//     bench_media [images]
#include "conversation/media/media_rows.h"
#include "plugins/video_libs/video_libs_service.h"
#include "plugins/video_output/video_output_service.h"
#include "toolkit/binding.h"

#include <cstdio>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace vesk;

namespace {

constexpr double kBudgetFps = 60;
constexpr qint64 kBudgetMb = 200;
constexpr qint64 kBudgetFirstFrameMs = 300;
constexpr int kRowGap = 8;

qint64 peakResidentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// A stand-in for the message view: only the rows inside the viewport are drawn.
class Rows : public QWidget {
public:
    Rows(MediaRows* media, QList<MessageRecord> records) : media_(media), records_(std::move(records)) {
        qreal y = 0;
        for (const MessageRecord& record : std::as_const(records_)) {
            QSizeF box = media_ ? mediaBoxSize(record, 800) : QSizeF(300, 40);
            tops_ << y;
            boxes_ << box;
            y += box.height() + kRowGap;
        }
        height_ = y;
    }
    qreal contentHeight() const { return height_; }
    qreal scroll = 0;
    qint64 rowsDrawn = 0;
    qint64 picturesDrawn = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Base));
        const auto first = std::upper_bound(tops_.begin(), tops_.end(), scroll) - tops_.begin();
        for (qsizetype i = std::max<qsizetype>(0, first - 1); i < records_.size(); ++i) {
            const qreal top = tops_[i] - scroll;
            if (top > height())
                break;
            const QRectF box(QPointF(16, top), boxes_[i]);
            if (media_) {
                const MediaBoxContent content = media_->content(records_[i], boxes_[i], devicePixelRatioF());
                ++rowsDrawn;
                if (!content.picture.isNull())
                    ++picturesDrawn;
                paintMediaBox(painter, box, content, palette());
            } else {
                painter.fillRect(box, palette().color(QPalette::AlternateBase));
                painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, *records_[i].text);
            }
        }
    }

private:
    MediaRows* media_;
    QList<MessageRecord> records_;
    QList<qreal> tops_;
    QList<QSizeF> boxes_;
    qreal height_ = 0;
};

// Scrolls top to bottom by `step` pixels a frame, drawing every frame and letting decoded
// pictures arrive between frames. Frames per second.
double scrollThrough(Rows& rows, qreal step) {
    QElapsedTimer timer;
    timer.start();
    int frames = 0;
    for (rows.scroll = 0; rows.scroll < rows.contentHeight() - rows.height(); rows.scroll += step) {
        QCoreApplication::processEvents();
        rows.repaint();
        ++frames;
    }
    return frames * 1000.0 / std::max<qint64>(timer.elapsed(), 1);
}

QList<MessageRecord> imageRecords(const QString& dataDir, int count) {
    QList<MessageRecord> records;
    for (int i = 0; i < count; ++i) {
        // Camera-sized pictures in a few shapes, each file its own.
        const QSize size = i % 3 == 0   ? QSize(1600, 1200)
                           : i % 3 == 1 ? QSize(1200, 1600)
                                        : QSize(1920, 1080);
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv((i * 37) % 360, 160, 200));
        QPainter(&picture).fillRect(QRect(0, 0, size.width() / 3, size.height() / 3), Qt::white);
        const QString name = QStringLiteral("%1.jpg").arg(i);
        picture.save(QDir(dataDir).filePath(name), "JPEG", 85);
        MessageRecord record;
        record.messageUuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        record.userUuid = QStringLiteral("sender");
        record.kind = QStringLiteral("image");
        record.width = size.width();
        record.height = size.height();
        record.fileUuid = QString::number(i);
        record.fileName = name;
        record.localFile = name;
        records << record;
    }
    return records;
}

// Play press to the first frame drawn into the view.
qint64 playToFirstFrame(VideoOutput& output, const QString& clip, QWidget& window) {
    QElapsedTimer timer;
    timer.start();
    bool shown = false;
    VideoPlayerEvents events;
    events.firstFrame = [&shown] { shown = true; };
    std::unique_ptr<VideoPlayer> player = output.open(clip, std::move(events), &window);
    player->view()->setGeometry(0, 0, 500, 375);
    player->view()->show();
    if (!QTest::qWaitFor([&] { return shown; }, 10000))
        return -1;
    return timer.elapsed();
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 500;
    QTemporaryDir data;
    std::printf("making %d pictures...\n", count);
    const QList<MessageRecord> images = imageRecords(data.path(), count);

    QList<MessageRecord> texts;
    for (int i = 0; i < count; ++i) {
        MessageRecord record;
        record.messageUuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        record.kind = QStringLiteral("text");
        record.text = QStringLiteral("message %1").arg(i);
        texts << record;
    }

    const qint64 startKb = peakResidentKb();
    Rows baseline(nullptr, texts);
    baseline.resize(420, 800);
    baseline.show();
    // The same number of frames per row height as the images get.
    const double baselineFps = scrollThrough(baseline, 40.0 / 4);
    const qint64 baselineKb = peakResidentKb();

    ChatRow chat;
    MediaRows media(MediaPlace{data.path(), QString(), nullptr, {}}, chat);
    Rows rows(&media, images);
    rows.resize(420, 800);
    rows.show();
    // About four frames per row's height of 200 pixels: a fast fling.
    const double fps = scrollThrough(rows, 50);
    const qint64 peakKb = peakResidentKb();

    std::printf("scroll of %d image rows: %.0f frames/s (budget %.0f), text rows baseline %.0f frames/s\n",
                count, fps, kBudgetFps, baselineFps);
    std::printf(
        "peak resident memory: %lld MB (budget %lld), at start %lld MB, after the text rows %lld MB\n",
        peakKb / 1024, kBudgetMb, startKb / 1024, baselineKb / 1024);
    std::printf(
        "rows drawn with their picture (the rest showed the hourglass while decoding): %lld of %lld\n",
        rows.picturesDrawn, rows.rowsDrawn);
    std::printf("decoded pictures held at the end: %lld MB\n", media.images().bytesHeld() / (1024 * 1024));

    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        std::printf("ffmpeg is not installed: no video figure\n");
        return 0;
    }
    const QString clip = QDir(data.path()).filePath(QStringLiteral("clip.mp4"));
    QProcess::execute(ffmpeg, {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                               "testsrc=size=1280x720:rate=30:duration=10", "-pix_fmt", "yuv420p", clip});
    toolkit::registerService(VideoLibrariesService, video::createVideoLibraries(),
                             [](void* s) { delete static_cast<VideoLibraries*>(s); });
    toolkit::registerService(VideoOutputService, video::createVideoOutput(nullptr),
                             [](void* s) { delete static_cast<VideoOutput*>(s); });
    VideoOutput* output = toolkit::service<VideoOutput>(VideoOutputService);
    QWidget window;
    window.resize(600, 400);
    window.show();
    // The conversation shows the video row first, which loads the library in the background.
    QElapsedTimer loading;
    loading.start();
    preloadVideoPlayback();
    if (!QTest::qWaitFor([] { return videoPlaybackPreloaded(); }, 10000))
        std::printf("the playback library did not load\n");
    const qint64 loadMs = loading.elapsed();
    const qint64 cold = playToFirstFrame(*output, clip, window);
    qint64 warm = 0;
    for (int i = 0; i < 5; ++i)
        warm = std::max(warm, playToFirstFrame(*output, clip, window));
    std::printf("play press to first frame, 1280x720 local file: %lld ms for the first player, %lld ms worst "
                "of 5 more (budget %lld); the library's background load when the row showed: %lld ms\n",
                cold, warm, kBudgetFirstFrameMs, loadMs);
    return 0;
}
