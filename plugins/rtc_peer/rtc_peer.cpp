#include "rtc_peer_service.h"

#include "desktop_capturer_x11.h"

#include <dlfcn.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QThreadPool>

#include <memory>
#include <mutex>
#include <stdexcept>

namespace vesk::rtc {

namespace {

using namespace vesk::webrtc;

using CreateService = WebRtc* (*)();

// The GStreamer side lives in a library of its own, beside this one, loaded on first use: the
// app's start-up never maps GStreamer, libnice or their plugins.
class LazyWebRtc final : public WebRtc {
public:
    QCoro::Task<StreamPtr> getUserMedia(MediaConstraints constraints) override {
        return service().getUserMedia(std::move(constraints));
    }
    QCoro::Task<StreamPtr> getDisplayMedia(MediaConstraints constraints) override {
        return service().getDisplayMedia(std::move(constraints));
    }
    QCoro::Task<PeerConnectionPtr> createPeerConnection(RtcConfiguration configuration) override {
        return service().createPeerConnection(std::move(configuration));
    }
    std::shared_ptr<VideoRenderer> createVideoRenderer() override { return service().createVideoRenderer(); }
    int liveMediaObjects() const override { return loaded_ ? loaded_->liveMediaObjects() : 0; }

    void prepare() override {
        if (prepared_ || loaded_)
            return;
        prepared_ = true;
        QString path;
        try {
            path = libraryPath();
        } catch (...) {
            return; // the first meeting reports it
        }
        // The loader serialises this with a load on the user-interface thread; the library stays.
        QThreadPool::globalInstance()->start([path] {
            void* library = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
            if (!library)
                return;
            if (const auto warm = reinterpret_cast<void (*)()>(dlsym(library, "VeskRtcPrepare")))
                warm();
        });
    }

private:
    static QString libraryPath() {
        Dl_info self{};
        if (!dladdr(reinterpret_cast<const void*>(&createRtcPeerService), &self) || !self.dli_fname)
            throw std::runtime_error("The WebRTC plugin cannot find its own folder");
        return QFileInfo(QString::fromLocal8Bit(self.dli_fname))
            .dir()
            .filePath(QStringLiteral("librtc_peer_gst.so"));
    }

    WebRtc& service() {
        if (loaded_)
            return *loaded_;
        const QString path = libraryPath();
        // Kept loaded for good: objects it made may outlive this service.
        void* library = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!library)
            throw std::runtime_error(std::string("The WebRTC media library cannot be loaded: ") + dlerror());
        const auto create = reinterpret_cast<CreateService>(dlsym(library, "VeskRtcCreateGstService"));
        if (!create)
            throw std::runtime_error("The WebRTC media library has no service");
        loaded_.reset(create());
        return *loaded_;
    }

    std::unique_ptr<WebRtc> loaded_;
    bool prepared_ = false;
};

} // namespace

webrtc::WebRtc* createRtcPeerService() {
    return new LazyWebRtc;
}

capture::DesktopCapturer* createDesktopCapturer() {
    return new X11DesktopCapturer;
}

} // namespace vesk::rtc

void RtcPeerRegisterWithRegistrar(EnginePluginRegistrarRef registrar) {
    // Only the service object is made here: GStreamer is loaded when a meeting first needs it.
    EnginePluginRegistrarSetService(
        registrar, vesk::webrtc::WebRtcService, vesk::rtc::createRtcPeerService(),
        [](void* service) { delete static_cast<vesk::webrtc::WebRtc*>(service); });
    // The capturer opens its X connection when a picker first asks.
    EnginePluginRegistrarSetService(
        registrar, vesk::capture::DesktopCapturerService, vesk::rtc::createDesktopCapturer(),
        [](void* service) { delete static_cast<vesk::capture::DesktopCapturer*>(service); });
}
