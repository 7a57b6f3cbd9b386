#pragma once
// The microphone's buffers as the sound track wants them: 16-bit little-endian stereo at 44100
// or 48000 frames a second, converted buffer by buffer on the sound system's thread.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/channel.hpp"
#include "platform/microphone.hpp"
#include "platform/screen_capture.hpp"

namespace vesperlark::capture {

using Clock = platform::Clock;

// One converted buffer with the moment its first frame was recorded.
struct MicChunk {
    std::vector<uint8_t> bytes;
    Clock::time_point time;
    bool ended = false;  // the last of the stream: no sound follows it
};

struct MicConverter {
    base::ChannelPtr<MicChunk> chunks;
    uint32_t channels = 1;  // 0 counts as 1
    double step = 1;        // device rate / target rate: input frames per output frame
    double position = 0;    // next output frame's read position, relative to the next buffer
    std::array<float, 2> last_frame{0, 0};
    uint32_t target_rate = 48000;
};

using StereoFrame = std::array<float, 2>;

// Interleaved samples as stereo pairs: an incomplete frame at the end is dropped, a mono frame
// is heard on both sides, channels beyond the first two are left out.
std::vector<StereoFrame> stereo_frames(std::span<const float> samples, uint32_t channels);

std::vector<uint8_t> pcm_convert(std::span<const int16_t> samples, MicConverter& state);
std::vector<uint8_t> pcm_convert(std::span<const float> samples, MicConverter& state);

// The microphone stream's data callback: converts the buffer and sends it, even when empty.
void mic_data_callback(MicConverter& state, platform::SampleFormat format, const platform::MicrophoneBuffer& buffer,
                       uint32_t device_rate);

}  // namespace vesperlark::capture
