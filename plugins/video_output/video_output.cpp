// Video players on libmpv's render API: the library draws each frame in software into a buffer
// that the view paints, with the player's controls under the picture. Received videos come from
// other members, so the player is closed to everything but the one local file.
#include "video_output_service.h"

#include "toolkit/binding.h"

#include <cstdlib>
#include <memory>
#include <mpv/client.h>
#include <mpv/render.h>
#include <mutex>
#include <QBoxLayout>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QSlider>
#include <QToolButton>
#include <stdexcept>

namespace vesk::video {

namespace {

// The options every player is made with, in this order.
const PlayerOption kHardenedOptions[] = {
    {"config", "no"},       // no mpv.conf, input.conf or profiles of the user
    {"load-scripts", "no"}, // no Lua or JavaScript hooks
    {"osc", "no"},
    {"load-stats-overlay", "no"},
    {"load-osd-console", "no"},
    {"load-auto-profiles", "no"},
    {"ytdl", "no"},              // no downloader for URLs
    {"access-references", "no"}, // a playlist or reference file cannot open others
    {"demuxer-lavf-o", "protocol_whitelist=file"},
    {"ordered-chapters", "no"}, // segments in other files
    {"sub-auto", "no"},         // subtitles, audio and cover art beside the file
    {"audio-file-auto", "no"},
    {"cover-art-auto", "no"},
    {"autoload-files", "no"},
    {"resume-playback", "no"},
    {"save-position-on-quit", "no"},
    {"input-default-bindings", "no"},
    {"input-vo-keyboard", "no"},
    {"terminal", "no"},
    {"vo", "libmpv"},
    {"hwdec", "no"},
    {"keep-open", "yes"}, // the last frame stays when the video ends
    {"idle", "yes"},
};

QString clock(double seconds) {
    const qint64 whole = qint64(std::max(0.0, seconds));
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

// Where the library's threads post to; cleared under the lock before the player goes, so no call
// arrives late.
struct Wakeup {
    std::mutex mutex;
    QObject* target = nullptr;
    std::function<void()> onEvents;
    std::function<void()> onFrame;

    // Runs on libmpv's threads and from redraw(), so it only queues work for the target's thread:
    // libmpv's API must not be called from inside its own callbacks. The queued call reads
    // onEvents and onFrame without the lock, which holds because both are set before the callbacks
    // are installed and stay unchanged. It also captures this, so the Wakeup must outlive the
    // target, whose destruction drops calls still queued.
    void post(bool frame) {
        std::lock_guard lock(mutex);
        if (!target)
            return;
        QMetaObject::invokeMethod(
            target,
            [this, frame] {
                if (frame && onFrame)
                    onFrame();
                if (!frame && onEvents)
                    onEvents();
            },
            Qt::QueuedConnection);
    }
};

// The frame buffer the library draws into: rows aligned to 64 bytes, as its software renderer
// prefers.
class FrameBuffer {
public:
    ~FrameBuffer() { std::free(data_); }
    // Old contents are lost on a change of size, and with them every pointer or image taken
    // earlier. The test of data_ lets a call with the same size try again after a failed
    // allocation.
    bool resize(QSize size) {
        if (size == size_ && data_)
            return true;
        std::free(data_);
        data_ = nullptr;
        size_ = size;
        // Four bytes a pixel, rounded up to a multiple of 64: a width of 100 needs 400 bytes and
        // gets 448. The total is then a multiple of the alignment too, as aligned_alloc expects.
        stride_ = (size_t(size.width()) * 4 + 63) / 64 * 64;
        data_ = static_cast<uchar*>(std::aligned_alloc(64, stride_ * size_t(size.height())));
        return data_ != nullptr;
    }
    uchar* data() const { return data_; }
    size_t stride() const { return stride_; }
    QSize size() const { return size_; }
    // Wraps the buffer without copying it, so the image is usable only until the next change of
    // size or the end of the buffer.
    QImage image() const {
        return data_
                   ? QImage(data_, size_.width(), size_.height(), qsizetype(stride_), QImage::Format_RGBX8888)
                   : QImage();
    }

private:
    uchar* data_ = nullptr;
    size_t stride_ = 0;
    QSize size_;
};

// Declared early because both widgets keep a pointer to the player; their handlers that call it
// are defined after its class.
class MpvPlayer;

// White play and pause glyphs: the control bar is black in both themes.
QIcon controlIcon(bool play) {
    QPixmap pixmap(QSize(32, 32));
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    if (play) {
        const QPointF triangle[] = {{9, 6}, {26, 16}, {9, 26}};
        painter.drawPolygon(triangle, 3);
    } else {
        painter.drawRect(QRectF(8, 6, 6, 20));
        painter.drawRect(QRectF(18, 6, 6, 20));
    }
    // The painter must let go of the pixmap before it is changed and copied. The ratio is set
    // after drawing, so the coordinates above are plain pixels of a 32 by 32 picture that shows as
    // a 16 by 16 icon.
    painter.end();
    pixmap.setDevicePixelRatio(2);
    return QIcon(pixmap);
}

// The picture, fitted inside on black by the library.
class Surface final : public QWidget {
public:
    explicit Surface(QWidget* parent) : QWidget(parent) {
        // Qt no longer clears the widget before painting, so paintEvent() has to cover all of it,
        // which the black fill does even without a frame.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setMinimumSize(64, 36);
    }
    // Borrows the memory of the player's FrameBuffer: renderFrame() sets it after each drawing,
    // and close() clears it before that memory goes.
    QImage frame;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        // The frame is measured in device pixels; drawing it into the widget's logical rectangle
        // maps it one to one when the sizes agree and stretches it otherwise.
        if (!frame.isNull())
            painter.drawImage(rect(), frame);
    }
    void resizeEvent(QResizeEvent*) override;

public:
    // Null until the player has been set up and again once it closes, so handlers test it first.
    MpvPlayer* player = nullptr;
};

// Holds only widgets and their look. MpvPlayer connects the controls, pushes state into them
// through updateControls() and deletes the view when it closes, unless the parent did so earlier.
class PlayerView final : public QWidget {
public:
    PlayerView(QWidget* parent, bool chinese) : QWidget(parent), chinese_(chinese) {
        setObjectName(QStringLiteral("videoPlayer"));
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(chinese ? QStringLiteral("视频播放器") : QStringLiteral("Video player"));
        setAutoFillBackground(true);
        QPalette dark = palette();
        dark.setColor(QPalette::Window, Qt::black);
        dark.setColor(QPalette::WindowText, Qt::white);
        dark.setColor(QPalette::ButtonText, Qt::white);
        setPalette(dark);
        // Inside a list's viewport the roles would be the list's (Base, Text): white under the bar.
        setBackgroundRole(QPalette::Window);
        setForegroundRole(QPalette::WindowText);

        surface = new Surface(this);
        playPause = new QToolButton(this);
        playPause->setObjectName(QStringLiteral("videoPlayPause"));
        playPause->setAutoRaise(true);
        playPause->setFocusPolicy(Qt::StrongFocus);
        position = new QSlider(Qt::Horizontal, this);
        position->setObjectName(QStringLiteral("videoPosition"));
        position->setAccessibleName(chinese ? QStringLiteral("播放位置") : QStringLiteral("Position"));
        position->setFocusPolicy(Qt::StrongFocus);
        // Empty until the duration is known; updateControls() then widens it. The unit is a tenth
        // of a second, so a single step of 10 moves one second and a page step of 50 moves five.
        position->setRange(0, 0);
        position->setPageStep(50); // tenths of a second
        position->setSingleStep(10);
        time = new QLabel(this);
        time->setObjectName(QStringLiteral("videoTime"));
        time->setTextFormat(Qt::PlainText);
        volume = new QSlider(Qt::Horizontal, this);
        volume->setObjectName(QStringLiteral("videoVolume"));
        volume->setAccessibleName(chinese ? QStringLiteral("音量") : QStringLiteral("Volume"));
        volume->setFocusPolicy(Qt::StrongFocus);
        volume->setRange(0, 100);
        volume->setSingleStep(5);
        volume->setPageStep(10);
        volume->setMaximumWidth(80);

        auto* bar = new QHBoxLayout;
        bar->setContentsMargins(4, 0, 4, 2);
        bar->setSpacing(4);
        bar->addWidget(playPause);
        bar->addWidget(position, 1);
        bar->addWidget(time);
        bar->addWidget(volume);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(surface, 1);
        column->addLayout(bar);
        setTabOrder(playPause, position);
        setTabOrder(position, volume);
        setPaused(false);
    }

    // Icon and name tell what a click will do, not the present state: a paused player shows the
    // play glyph.
    void setPaused(bool paused) {
        playPause->setIcon(controlIcon(paused));
        const QString name = paused ? (chinese_ ? QStringLiteral("播放") : QStringLiteral("Play"))
                                    : (chinese_ ? QStringLiteral("暂停") : QStringLiteral("Pause"));
        playPause->setAccessibleName(name);
        playPause->setToolTip(name);
    }

    Surface* surface;
    QToolButton* playPause;
    QSlider* position;
    QLabel* time;
    QSlider* volume;
    MpvPlayer* player = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool chinese_;
};

// Requests from the controls go to libmpv asynchronously and do not touch the state fields; those
// follow when drainEvents() reads the observed properties. A getper such as volume() can therefore
// return the old value just after setVolume(). Events and frames are both handled on the thread
// that made the player, so the fields need no lock.
class MpvPlayer final : public VideoPlayer {
    // Tags the track list request, so that its answer can be recognised. The observer of "pause"
    // also uses 1 but reports through another kind of event, so the two do not mix.
    static constexpr uint64_t kTrackListReply = 1;

public:
    MpvPlayer(const MpvLibrary& mpv, const QString& path, VideoPlayerEvents events, QWidget* parent,
              bool chinese)
        : mpv_(mpv), events_(std::move(events)) {
        // Throws directly here since there is no handle to release yet; later failures go through
        // fail().
        handle_ = mpv_.create();
        if (!handle_)
            throw std::runtime_error("The video player could not be started");
        // Options are set before initialize(), which is when settings such as "config" take
        // effect. A refused option ends the construction, so no player runs with only part of the
        // list.
        for (const PlayerOption& option : kHardenedOptions)
            if (mpv_.setOptionString(handle_, option.name, option.value) < 0)
                fail(
                    QStringLiteral("The video player refused its option %1").arg(QLatin1String(option.name)));
        if (mpv_.initialize(handle_) < 0)
            fail(QStringLiteral("The video player could not be started"));

        // The render context has to exist before loadfile: with "vo" set to "libmpv" the picture
        // has nowhere to go without it.
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        if (mpv_.renderContextCreate(&render_, handle_, params) < 0)
            fail(QStringLiteral("The video player's picture could not be set up"));

        view_ = new PlayerView(parent, chinese);
        view_->player = this;
        view_->surface->player = this;
        // Filled in before the callbacks are installed, because libmpv may call them from another
        // thread at once.
        wakeup_->target = relay_.get();
        wakeup_->onEvents = [this] { drainEvents(); };
        wakeup_->onFrame = [this] { renderFrame(); };
        mpv_.setWakeupCallback(
            handle_, [](void* w) { static_cast<Wakeup*>(w)->post(false); }, wakeup_.get());
        mpv_.renderContextSetUpdateCallback(
            render_, [](void* w) { static_cast<Wakeup*>(w)->post(true); }, wakeup_.get());

        mpv_.observeProperty(handle_, 1, "pause", MPV_FORMAT_FLAG);
        mpv_.observeProperty(handle_, 2, "time-pos", MPV_FORMAT_DOUBLE);
        mpv_.observeProperty(handle_, 3, "duration", MPV_FORMAT_DOUBLE);
        mpv_.observeProperty(handle_, 4, "volume", MPV_FORMAT_DOUBLE);

        // The view is the context of these connections, so they end with it if the parent deletes
        // it first.
        QObject::connect(view_->playPause, &QToolButton::clicked, view_, [this] { togglePause(); });
        QObject::connect(view_->position, &QSlider::sliderMoved, view_,
                         [this](int tenths) { seek(tenths / 10.0); });
        // Covers keys and clicks beside the handle. The signal comes before value() changes, so
        // sliderPosition() is read: a single step from 120 gives 130, a seek to 13 seconds. Drags
        // are left out because sliderMoved already handles them.
        QObject::connect(view_->position, &QSlider::actionTriggered, view_, [this](int action) {
            if (action != QAbstractSlider::SliderMove)
                seek(view_->position->sliderPosition() / 10.0);
        });
        QObject::connect(view_->volume, &QSlider::valueChanged, view_, [this](int value) {
            if (value != volume_)
                setVolume(value);
        });

        // An absolute path begins with a slash, so a relative name that looks like a URL is still
        // taken as a file.
        const QByteArray file = QFileInfo(path).absoluteFilePath().toUtf8();
        const char* command[] = {"loadfile", file.constData(), nullptr};
        // Only a refused command fails here. Loading goes on in the background, and its errors
        // arrive later as an end-of-file event.
        if (mpv_.command(handle_, command) < 0)
            fail(QStringLiteral("The video could not be opened"));
        // Gives the controls their starting state, "0:00 / 0:00" at volume 100, before the first
        // events arrive.
        updateControls();
    }

    ~MpvPlayer() override { close(); }

    // Null once the parent has deleted the widget; the player itself goes on without it.
    QWidget* view() override { return view_; }
    void play() override { setFlag("pause", false); }
    void pause() override { setFlag("pause", true); }
    void togglePause() override {
        // At the end the last frame is kept: play starts again from the beginning.
        if (paused_ && duration_ > 0 && position_ >= duration_ - 0.05)
            seek(0);
        setFlag("pause", !paused_);
    }
    // Negative times become 0, and the number is written with three decimals, 12.5 as "12.500".
    // "exact" goes to the time itself instead of a nearby keyframe.
    void seek(double seconds) override {
        if (!handle_)
            return;
        const QByteArray where = QByteArray::number(std::max(0.0, seconds), 'f', 3);
        const char* command[] = {"seek", where.constData(), "absolute+exact", nullptr};
        mpv_.commandAsync(handle_, 0, command);
    }
    void setVolume(int percent) override {
        if (!handle_)
            return;
        double value = std::clamp(percent, 0, 100);
        // libmpv copies the value before returning, so the address of a local is enough.
        mpv_.setPropertyAsync(handle_, 0, "volume", MPV_FORMAT_DOUBLE, &value);
    }
    bool paused() const override { return paused_; }
    double position() const override { return position_; }
    double duration() const override { return duration_; }
    int volume() const override { return volume_; }
    bool hasFrame() const override { return hasFrame_; }

    void renderFrame() {
        if (!render_)
            return;
        // Asks what the callback was about; without the frame flag there is nothing new to draw.
        const uint64_t flags = mpv_.renderContextUpdate(render_);
        if (!(flags & MPV_RENDER_UPDATE_FRAME))
            return;
        // The library draws in device pixels: a surface of 400 by 200 at a scale of 1.5 needs a
        // frame of 600 by 300.
        QSize size = view_ ? view_->surface->size() * view_->surface->devicePixelRatioF() : QSize();
        if (size.isEmpty() || !view_ || !view_->isVisible())
            size = QSize(320, 180); // still drawn, so that playback and seeks go on
        if (!buffer_.resize(size))
            return;
        int dims[2] = {size.width(), size.height()};
        // Must agree with Format_RGBX8888 in FrameBuffer::image(): red, green, blue and an unused
        // byte. A change to one needs the same change in the other.
        const char* format = "rgb0";
        size_t stride = buffer_.stride();
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_SW_SIZE, dims},      {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char*>(format)},
            {MPV_RENDER_PARAM_SW_STRIDE, &stride}, {MPV_RENDER_PARAM_SW_POINTER, buffer_.data()},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        if (mpv_.renderContextRender(render_, params) < 0)
            return;
        mpv_.renderContextReportSwap(render_);
        if (view_) {
            view_->surface->frame = buffer_.image();
            view_->surface->update();
        }
        // Drawings made before playback started do not count as the first frame. The flag is set
        // before the callback, so hasFrame() is already true inside it and the call happens once.
        if (started_ && !hasFrame_) {
            hasFrame_ = true;
            if (events_.firstFrame)
                events_.firstFrame();
        }
    }

    // A new size of the view: the current frame drawn again at it.
    void redraw() {
        if (!render_ || !view_)
            return;
        const QSize size = view_->surface->size() * view_->surface->devicePixelRatioF();
        // The buffer remembers the size last asked for, so a resize to that same size posts
        // nothing.
        if (size.isEmpty() || size == buffer_.size())
            return;
        wakeup_->post(true);
    }

private:
    // A constructor that throws does not get its destructor run, so the handle, the render context
    // and the view are released here first.
    [[noreturn]] void fail(const QString& text) {
        close();
        throw std::runtime_error(text.toStdString());
    }

    // The order matters: stop new posts, drop queued ones, free the render context, then the
    // handle it was made from, and last the view. Each step checks its pointer, so this also works
    // on a player that was only partly constructed.
    void close() {
        {
            std::lock_guard lock(wakeup_->mutex);
            wakeup_->target = nullptr;
        }
        // Calls queued before the target was cleared are discarded with the relay, so none reaches
        // a half-closed player.
        relay_.reset();
        if (render_) {
            mpv_.renderContextSetUpdateCallback(render_, nullptr, nullptr);
            mpv_.renderContextFree(render_);
            render_ = nullptr;
        }
        if (handle_) {
            mpv_.setWakeupCallback(handle_, nullptr, nullptr);
            mpv_.terminateDestroy(handle_);
            handle_ = nullptr;
        }
        if (view_) {
            // The widgets lose their pointers to the player and the borrowed frame before
            // deletion, so nothing they do while going away reaches freed state.
            view_->player = nullptr;
            view_->surface->player = nullptr;
            view_->surface->frame = QImage();
            delete view_.data();
        }
    }

    void setFlag(const char* name, bool value) {
        if (!handle_)
            return;
        int flag = value ? 1 : 0;
        mpv_.setPropertyAsync(handle_, 0, name, MPV_FORMAT_FLAG, &flag);
    }

    // Whether a track list (a node array of maps) holds a video track.
    static bool listsVideo(const mpv_node& list) {
        if (list.format != MPV_FORMAT_NODE_ARRAY || !list.u.list)
            return false;
        for (int i = 0; i < list.u.list->num; ++i) {
            const mpv_node& track = list.u.list->values[i];
            if (track.format != MPV_FORMAT_NODE_MAP || !track.u.list)
                continue;
            // Keys and values are parallel arrays. A list with an audio map and then a map whose
            // "type" is "video" returns true at the second; entries that are not maps are skipped.
            for (int k = 0; k < track.u.list->num; ++k)
                if (qstrcmp(track.u.list->keys[k], "type") == 0 &&
                    track.u.list->values[k].format == MPV_FORMAT_STRING &&
                    qstrcmp(track.u.list->values[k].u.string, "video") == 0)
                    return true;
        }
        return false;
    }

    void report(const QString& text) {
        // One bad file can fail in several ways, for instance in its track list and again at its
        // end; only the first message is passed on.
        if (failed_)
            return;
        failed_ = true;
        if (events_.failed)
            events_.failed(text);
    }

    void drainEvents() {
        // Several property changes in one round lead to a single update of the controls and a
        // single call of events_.changed.
        bool changed = false;
        while (handle_) {
            // A timeout of 0 returns at once, with MPV_EVENT_NONE when the queue is empty. One
            // wakeup can stand for several events, so the loop reads until then. The event's data
            // lasts only until the next waitEvent().
            mpv_event* event = mpv_.waitEvent(handle_, 0);
            if (!event || event->event_id == MPV_EVENT_NONE)
                break;
            switch (event->event_id) {
            case MPV_EVENT_FILE_LOADED:
                // Asked without waiting: a synchronous call here would wait for the player's
                // core, which may itself wait for this thread to draw the first frame.
                mpv_.getPropertyAsync(handle_, kTrackListReply, "track-list", MPV_FORMAT_NODE);
                break;
            case MPV_EVENT_GET_PROPERTY_REPLY: {
                auto* property = static_cast<mpv_event_property*>(event->data);
                if (event->reply_userdata != kTrackListReply || !property)
                    break;
                // A track list that cannot be read counts as a file without video.
                if (event->error < 0 || property->format != MPV_FORMAT_NODE || !property->data) {
                    report(QStringLiteral("The file holds no video"));
                    break;
                }
                auto* node = static_cast<mpv_node*>(property->data);
                if (!listsVideo(*node)) {
                    // Without this a file with sound alone would go on playing behind an empty
                    // picture.
                    setFlag("pause", true);
                    report(QStringLiteral("The file holds no video"));
                }
                break;
            }
            case MPV_EVENT_PLAYBACK_RESTART:
                // The event also follows each seek; the flag just stays set.
                started_ = true;
                break;
            case MPV_EVENT_END_FILE: {
                const auto* end = static_cast<mpv_event_end_file*>(event->data);
                // Other reasons, such as a normal end or a stop, are not failures.
                if (end && end->reason == MPV_END_FILE_REASON_ERROR)
                    report(QStringLiteral("The video cannot be played: %1")
                               .arg(QString::fromUtf8(mpv_.errorString(end->error))));
                break;
            }
            case MPV_EVENT_PROPERTY_CHANGE: {
                const auto* property = static_cast<mpv_event_property*>(event->data);
                // A property that has no value at the moment comes without data; the last known
                // value is kept.
                if (!property || !property->data)
                    break;
                // Changes are told apart by name, not by the numbers given to observeProperty(),
                // and the format is checked before the data is cast.
                const QByteArray name(property->name);
                if (name == "pause" && property->format == MPV_FORMAT_FLAG)
                    paused_ = *static_cast<int*>(property->data) != 0;
                else if (name == "time-pos" && property->format == MPV_FORMAT_DOUBLE)
                    position_ = *static_cast<double*>(property->data);
                else if (name == "duration" && property->format == MPV_FORMAT_DOUBLE)
                    duration_ = *static_cast<double*>(property->data);
                else if (name == "volume" && property->format == MPV_FORMAT_DOUBLE)
                    volume_ = int(*static_cast<double*>(property->data) + 0.5);
                changed = true;
                break;
            }
            default:
                break;
            }
        }
        if (changed) {
            updateControls();
            if (events_.changed)
                events_.changed();
        }
    }

    void updateControls() {
        if (!view_)
            return;
        view_->setPaused(paused_);
        // During a drag the handle belongs to the user; moving it to the playing time would pull
        // it away from the pointer.
        if (!view_->position->isSliderDown()) {
            // The range is set before the value, which is clamped to it: 12.34 seconds in a 60
            // second video becomes 123 of 600. Signals are blocked so that this does not look like
            // a change made by the user.
            const QSignalBlocker block(view_->position);
            view_->position->setRange(0, int(duration_ * 10));
            view_->position->setValue(int(position_ * 10));
        }
        view_->time->setText(clock(position_) + QStringLiteral(" / ") + clock(duration_));
        // Without the block, a volume reported by the library could go back to it through the
        // valueChanged connection.
        const QSignalBlocker block(view_->volume);
        view_->volume->setValue(volume_);
    }

    // Held by reference, so the loaded library has to outlive the player.
    const MpvLibrary& mpv_;
    VideoPlayerEvents events_;
    mpv_handle* handle_ = nullptr;
    mpv_render_context* render_ = nullptr;
    std::unique_ptr<Wakeup> wakeup_ = std::make_unique<Wakeup>();
    // The library's calls arrive through this, never through the view, which its parent may delete.
    std::unique_ptr<QObject> relay_ = std::make_unique<QObject>();
    // Becomes null by itself when the parent deletes the widget, so uses after construction test
    // it first.
    QPointer<PlayerView> view_;
    FrameBuffer buffer_;
    bool paused_ = false;
    bool started_ = false;
    bool hasFrame_ = false;
    bool failed_ = false;
    double position_ = 0;
    double duration_ = 0;
    int volume_ = 100;
};

void Surface::resizeEvent(QResizeEvent*) {
    if (player)
        player->redraw();
}

// Receives the keys that a focused child leaves unhandled; a slider with focus uses the arrow keys
// itself. Limits are applied by the player: Left at 3 seconds asks for -2 and gets 0, and Up at
// volume 95 asks for 105 and gets 100.
void PlayerView::keyPressEvent(QKeyEvent* event) {
    if (!player)
        return QWidget::keyPressEvent(event);
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_K:
        player->togglePause();
        return;
    case Qt::Key_Left:
        player->seek(player->position() - 5);
        return;
    case Qt::Key_Right:
        player->seek(player->position() + 5);
        return;
    case Qt::Key_Up:
        player->setVolume(player->volume() + 10);
        return;
    case Qt::Key_Down:
        player->setVolume(player->volume() - 10);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

class MpvOutput final : public VideoOutput {
public:
    // The pointer is not owned. When it is null, prepare() and open() look the service up on each
    // call, so it need not be registered yet when this object is made.
    explicit MpvOutput(VideoLibraries* libraries) : libraries_(libraries) {}

    bool prepare(QString* error) override {
        VideoLibraries* libraries = libraries_;
        if (!libraries)
            libraries = toolkit::service<VideoLibraries>(VideoLibrariesService);
        if (!libraries) {
            if (error)
                *error = QStringLiteral("The video playback library is not available");
            return false;
        }
        return libraries->playbackLibrary(error) != nullptr;
    }

    std::unique_ptr<VideoPlayer> open(const QString& path, VideoPlayerEvents events, QWidget* parent,
                                      bool isChinese) override {
        VideoLibraries* libraries = libraries_;
        if (!libraries)
            libraries = toolkit::service<VideoLibraries>(VideoLibrariesService);
        if (!libraries)
            throw std::runtime_error("The video playback library is not available");
        // The reason for a failed load goes into the exception here, while prepare() hands it to
        // its caller through the pointer.
        QString error;
        const MpvLibrary* mpv = libraries->playbackLibrary(&error);
        if (!mpv)
            throw std::runtime_error(
                QStringLiteral("The video playback library is not available: %1").arg(error).toStdString());
        return std::make_unique<MpvPlayer>(*mpv, path, std::move(events), parent, isChinese);
    }

private:
    VideoLibraries* libraries_;
};

} // namespace

// The caller owns the result.
VideoOutput* createVideoOutput(VideoLibraries* libraries) {
    return new MpvOutput(libraries);
}

// The span points at a static array, so it stays valid for as long as the plugin is loaded.
std::span<const PlayerOption> hardenedPlayerOptions() {
    return kHardenedOptions;
}

} // namespace vesk::video

void VideoOutputRegisterWithRegistrar(EnginePluginRegistrarRef registrar) {
    // The service travels as a void pointer, so the deleter must cast back to VideoOutput, the
    // exact type that was passed in.
    EnginePluginRegistrarSetService(registrar, vesk::VideoOutputService,
                                    vesk::video::createVideoOutput(nullptr),
                                    [](void* service) { delete static_cast<vesk::VideoOutput*>(service); });
}
