#pragma once
// One recording of the display under the pointer into the take folder's screen.mov (with the
// default microphone as its sound track when asked), and its end: the finished file,
// events.json and the suggested trims.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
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

// Room a recording leaves free on its disk: the fragment being written (two seconds of the
// largest picture are about 10 MB), events.json and project.json.
inline constexpr uint64_t free_space_margin = 32ull << 20;

// The space free to us on the disk that holds `path` (or would: the nearest folder above it
// that exists); empty when it can't be read.
std::optional<uint64_t> free_space(const std::filesystem::path& path);

// Refuses, with one sentence, a recording into `folder` (made or still to be made) on a disk
// with less than the margin free.
base::Result<void> check_free_space(const std::filesystem::path& folder);

// What the frame handler says when it ends a recording for the disk.
inline constexpr std::string_view disk_full_text = "Writing screen.mov: No space left on device";

// Set once, by the frame handler, when it sees the first frame.
struct FirstFrameCell {
    std::mutex lock;
    std::optional<Clock::time_point> at;
    std::optional<Clock::time_point> get() {
        std::lock_guard guard(lock);
        return at;
    }
};

// Whether, and when, the microphone stopped of its own accord during the recording.
struct MicrophoneWatch {
    std::atomic<bool> stopped{false};
    std::mutex lock;
    std::optional<double> secs;  // from the first frame
    std::atomic<int64_t> heard_until{0};  // the end of the latest sound delivered, steady-clock ticks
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
    // Called once, on the capture's thread, when the handler ends the recording on its own.
    std::function<void()> ended;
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
    std::filesystem::path folder;
    std::function<void()> ended;
    std::optional<platform::Clock::time_point> space_checked;
    std::optional<platform::Clock::time_point> last_frame;  // when the latest frame was taken

private:
    base::Result<void> take_frame(const platform::ScreenFrame& frame);
};

// Builds the encoder for screen.mov; runs on the capture's thread.
base::Result<std::unique_ptr<RecordingHandler>> capture_handler_new(const CaptureFlags& flags);

// The pointer as the screen's stream reports it (Wayland), gathered on the capture's thread.
struct StreamTrail {
    std::mutex lock;
    PointerTrail trail;
};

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
    uint32_t fps = 1;
    std::optional<base::ChannelPtr<MicChunk>> mic_chunks;
    std::shared_ptr<StreamTrail> stream_trail;  // Wayland: the pointer comes from the stream
    std::shared_ptr<platform::ScreenCast> cast;  // Wayland: the portal's session, kept to the end
    std::shared_ptr<MicrophoneWatch> microphone_watch;
    std::shared_ptr<const platform::FileLock> in_progress;
};

// Marks the folder as being recorded into by this process: ".recording", locked for as long as
// the returned lock lives. The lock is taken before the name appears, so no one ever sees the
// mark free while its recorder runs.
base::Result<std::shared_ptr<const platform::FileLock>> mark_recording(const std::filesystem::path& folder);

// `ended` is called once, from the capture's thread, when the recording ends on its own (its
// file can't be written any more, or the disk is nearly full); the caller then stops it.
base::Result<ActiveRecording> capture_start(std::filesystem::path folder, const CaptureOptions& options,
                                            base::ChannelPtr<CaptureEvent> events,
                                            std::function<void()> ended = nullptr);

// A stop that failed: the text, and the take it still left when the recording had begun and
// its file was finished (it lists and opens with what was recorded). A recording that never
// got a frame leaves nothing of its own in the folder.
struct StopFailure {
    std::string error;
    std::optional<StopInfo> kept;
    bool never_started = false;
};
std::expected<StopInfo, StopFailure> capture_stop(ActiveRecording recording, bool trim_end);

}  // namespace vesperlark::capture
