// The process's one playback pipeline: the audio of every remote participant mixed into the
// speakers. Echo probes tap the mix, so that a microphone's echo canceller can subtract what the
// speakers play.
#pragma once

#include <gst/gst.h>

#include <QString>

#include <memory>
#include <mutex>

namespace vesk::rtc {

class AudioOutput : public std::enable_shared_from_this<AudioOutput> {
public:
    // The running output, started on first use and stopped when the last holder lets go. A
    // silent output plays into nothing (machines without speakers, tests).
    static std::shared_ptr<AudioOutput> acquire(bool silent);
    ~AudioOutput();

    // A tap of the mix for one microphone's echo canceller (a canceller takes a probe of its
    // own); the tap goes with the handle.
    class EchoProbe {
    public:
        ~EchoProbe();
        QString name() const { return name_; }

    private:
        friend class AudioOutput;
        std::shared_ptr<AudioOutput> output_;
        QString name_;
        GstElement* bin_ = nullptr;
        GstPad* teePad_ = nullptr;
    };
    // None when the echo canceller is not installed.
    std::unique_ptr<EchoProbe> addEchoProbe();

    // One remote audio track: mono 16-bit 48 kHz samples pushed from any thread.
    class Input {
    public:
        ~Input();
        void push(GstSample* sample);

    private:
        friend class AudioOutput;
        std::mutex mutex_; // a push and the removal never overlap
        std::shared_ptr<AudioOutput> output_;
        GstElement* bin_ = nullptr;
        GstElement* appsrc_ = nullptr;
        GstPad* mixerPad_ = nullptr;
    };
    std::unique_ptr<Input> addInput();

private:
    AudioOutput() = default;
    void start(bool silent);
    void removeInput(Input& input);
    void removeBranch(GstElement* bin, GstPad* teePad);

    std::mutex mutex_;
    GstElement* pipeline_ = nullptr;
    GstElement* mixer_ = nullptr;
    GstElement* tee_ = nullptr;
    bool probes_ = false;
    int lastProbe_ = 0;
};

// The format that remote audio is decoded to and mixed in.
inline constexpr char kMixCaps[] = "audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved";

} // namespace vesk::rtc
