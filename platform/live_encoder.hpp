#pragma once
// Live encoding of captured frames and sound into an MPEG-4 file.
//
// Frames are converted on the caller's thread and wait for the encoder's own thread in a
// bounded queue: when the encoder falls behind, a frame that finds the queue full is dropped
// and counted, so memory never grows with the recording. Each frame is stamped from its
// capture time relative to the first frame taken; sound is laid end to end from the first
// frame on and, when its buffers carry their recording time on the same clock, kept in step
// with the picture over any length of recording. The sound is never encoded past the latest
// frame, so it can't outlast the picture.
//
// The file is written as fragments, each complete at every key frame: if writing fails half
// way (a full disk), or the program never finishes the file, what was written before stays
// playable.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "base/result.hpp"
#include "platform/screen_capture.hpp"
#include "platform/sound_timeline.hpp"

namespace platform {

enum class VideoCodec { H264, Hevc };

struct LiveEncoderSettings {
    std::filesystem::path output;
    VideoCodec codec = VideoCodec::H264;
    uint32_t width = 0;  // even
    uint32_t height = 0;
    uint32_t fps = 60;
    int64_t video_bitrate = 0;           // bits per second
    std::optional<uint32_t> audio_rate;  // present: an AAC sound track of 16-bit stereo at this rate
    int64_t audio_bitrate = 192000;
    size_t queued_frames = 0;  // frames that may wait for the encoder; 0: about 96 MB of them
};

struct LiveEncoderStats {
    uint64_t frames_encoded = 0;
    uint64_t frames_dropped = 0;  // by the encoder's queue alone
    // Frames the picture's length holds at its rate, from the first to the last frame taken:
    // those less the ones encoded were never seen, dropped by the capture or the queue.
    uint64_t frames_timed = 0;
    SoundTimelineStats sound;
};

class LiveEncoder {
public:
    // Opens the output and writes its header.
    static base::Result<LiveEncoder> create(const LiveEncoderSettings& settings);
    LiveEncoder(LiveEncoder&&) noexcept;
    LiveEncoder& operator=(LiveEncoder&&) noexcept;
    // An encoder that was not finished stops at once; the file keeps what was written.
    ~LiveEncoder();

    // Takes one frame. A frame of another size is fitted to the picture (an extra row or column
    // of an odd-sized display is cut off). Fails once the encoder has failed.
    base::Result<void> send_frame(const ScreenFrame& frame);

    // Takes 16-bit little-endian stereo samples at the sound track's rate. With a time (when the
    // buffer's first sample was recorded, on the picture's clock) the first buffer anchors the
    // sound and later ones follow it end to end, kept in step with the picture as
    // `SoundTimeline` lays out; sound recorded before the first frame is left out.
    base::Result<void> send_audio(std::span<const uint8_t> samples,
                                  std::optional<Clock::time_point> time = std::nullopt);

    // The sound has ended for good (its source is gone): from here on the track is silence
    // that follows the picture. Sound sent later is left out.
    void end_sound();

    // Encodes what waits, ends both streams and closes the file. The sound track ends with the
    // picture: sound beyond the last frame is left out, and a track that ends early is made
    // up with silence. Reports the first failure of
    // the whole recording; the file is finished as far as it can be either way.
    base::Result<void> finish();

    LiveEncoderStats stats() const;

private:
    struct Impl;
    explicit LiveEncoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
