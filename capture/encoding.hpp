#pragma once
// One recording of the display under the pointer into the take folder's screen.mov (with the
// default microphone as its sound track when asked), and its end: the finished file,
// events.json and the suggested trims.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/channel.hpp"
#include "base/result.hpp"
#include "capture/commands.hpp"
#include "capture/pcm.hpp"
#include "capture/pointer.hpp"
#include "platform/live_encoder.hpp"
#include "platform/microphone.hpp"
#include "platform/screen_capture.hpp"

namespace vesperlark::capture {

// Set once, by the frame handler, when it sees the first frame.
struct FirstFrameCell {
    std::mutex lock;
    std::optional<Clock::time_point> at;
    std::optional<Clock::time_point> get() {
        std::lock_guard guard(lock);
        return at;
    }
};

// What the screen capture hands the frame handler it creates. Copies share the channels and
// the cell.
struct CaptureFlags {
    base::ChannelPtr<CaptureEvent> events;
    uint32_t mic_sample_rate = 48000;
    std::optional<base::ChannelPtr<MicChunk>> mic_chunks;  // absent without microphone
    std::filesystem::path output;
    std::shared_ptr<FirstFrameCell> first_frame;
    uint32_t width = 0;  // the encoded size
    uint32_t height = 0;
    uint32_t fps = 1;
    bool hevc = false;
};

CaptureFlags clone_capture_flags(const CaptureFlags& flags);

// Bits per second of the picture: width × height × rate ÷ 25, kept within 2 and 40 Mbit/s.
int64_t video_bitrate(uint32_t width, uint32_t height, uint32_t fps);

class RecordingHandler : public platform::FrameHandler {
public:
    base::Result<void> on_frame(const platform::ScreenFrame& frame) override;

    std::optional<platform::LiveEncoder> encoder;  // taken out by capture_stop
    base::ChannelPtr<CaptureEvent> events;
    std::optional<base::ChannelPtr<MicChunk>> mic_chunks;
    std::shared_ptr<FirstFrameCell> first_frame;
};

// Builds the encoder for screen.mov; runs on the capture's thread.
base::Result<std::unique_ptr<RecordingHandler>> capture_handler_new(const CaptureFlags& flags);

struct ActiveRecording {
    std::optional<platform::MicrophoneStream> microphone;
    std::optional<platform::ScreenCapture> capture;
    PointerRecorder pointer;
    std::filesystem::path folder;
    std::shared_ptr<FirstFrameCell> first_frame;
    std::pair<double, double> origin;   // the display's top-left corner
    std::pair<double, double> extent;   // the display's real size
    std::pair<uint32_t, uint32_t> encoded;
    bool trim_start = false;
    std::optional<base::ChannelPtr<MicChunk>> mic_chunks;
};

base::Result<ActiveRecording> capture_start(std::filesystem::path folder, const CaptureOptions& options,
                                            base::ChannelPtr<CaptureEvent> events);
base::Result<StopInfo> capture_stop(ActiveRecording recording, bool trim_end);

}  // namespace vesperlark::capture
