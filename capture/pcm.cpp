/*
 * Converts microphone buffers of integer or float samples to 16-bit stereo at another rate by
 * linear interpolation. The callback works out when the chunk's first output frame was recorded,
 * converts the buffer and sends the bytes if there is a channel. The read position and last input
 * frame stay in MicConverter between calls, so the sound runs on across buffer joins; buffers must
 * therefore come in order, one at a time, with one converter per stream.
 */
#include "capture/pcm.hpp"

#include <algorithm>
#include <cmath>

namespace vesperlark::capture {

std::vector<StereoFrame> stereo_frames(std::span<const float> samples, uint32_t channels) {
    channels = std::max(channels, 1u);
    size_t n = samples.size() / channels;
    std::vector<StereoFrame> frames;
    frames.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const float* f = &samples[i * channels];
        frames.push_back(channels == 1 ? StereoFrame{f[0], f[0]} : StereoFrame{f[0], f[1]});
    }
    return frames;
}

namespace {

void append_sample(std::vector<uint8_t>& out, float v) {
    // Full scale is 32767 both ways: 1.0 gives 32767, -1.0 gives -32767, and 0.5 gives 16383.
    v = std::clamp(v, -1.0f, 1.0f) * 32767.0f;
    v = std::clamp(v, -32768.0f, 32767.0f);
    auto s = static_cast<int16_t>(v);  // truncation toward zero
    out.push_back(uint8_t(uint16_t(s) & 0xff));
    out.push_back(uint8_t(uint16_t(s) >> 8));
}

// Reads the stereo pairs straight from the interleaved buffer, so the only allocation is the
// output's.
template <class Sample>
std::vector<uint8_t> resample(std::span<const Sample> samples, MicConverter& state) {
    const uint32_t channels = std::max(state.channels, 1u);
    const size_t n = samples.size() / channels;
    // Without a whole frame there is no frame n - 1 to keep below, so the state stays untouched.
    if (n == 0) return {};
    auto value = [](Sample s) {
        if constexpr (std::is_same_v<Sample, int16_t>) return float(s) * (1.0f / 32768.0f);
        else return s;
    };
    auto pair = [&](size_t i) {
        const Sample* f = &samples[i * channels];
        return channels == 1 ? StereoFrame{value(f[0]), value(f[0])} : StereoFrame{value(f[0]), value(f[1])};
    };
    std::vector<uint8_t> out;
    out.reserve(size_t(double(n) / state.step + 2) * 4);
    // The right neighbour i + 1 must lie in this buffer. With four frames, step 1.5 and position
    // 0, the loop reads at 0 and 1.5 and stops at 3.
    while (state.position < double(n) - 1) {
        double whole = std::floor(state.position);
        auto i = static_cast<int64_t>(whole);
        float f = float(state.position - whole);
        StereoFrame left = i < 0 ? state.last_frame : pair(size_t(i));
        StereoFrame right = pair(size_t(i + 1));
        append_sample(out, left[0] + (right[0] - left[0]) * f);
        append_sample(out, left[1] + (right[1] - left[1]) * f);
        state.position += state.step;
    }
    // Rebased to the next buffer: 3 becomes -1, which reads last_frame there. It can't fall below
    // -1, since the loop ends at n - 1 or later.
    state.position -= double(n);
    state.last_frame = pair(n - 1);
    return out;
}

}  // namespace

std::vector<uint8_t> pcm_convert(std::span<const float> samples, MicConverter& state) {
    return resample(samples, state);
}

std::vector<uint8_t> pcm_convert(std::span<const int16_t> samples, MicConverter& state) {
    return resample(samples, state);
}

void mic_data_callback(MicConverter& state, platform::SampleFormat format, const platform::MicrophoneBuffer& buffer,
                       uint32_t device_rate) {
    size_t count = buffer.frames * std::max(state.channels, 1u);
    // The first output frame lies `position` input frames into this buffer (before it, when
    // negative): that is when it was recorded.
    auto offset = std::chrono::nanoseconds(int64_t(state.position * 1e9 / std::max(device_rate, 1u)));
    // The time has to be fixed before the conversion, which moves position on.
    MicChunk chunk{.time = buffer.time + offset};
    if (format == platform::SampleFormat::I16)
        chunk.bytes = pcm_convert(std::span(static_cast<const int16_t*>(buffer.data), count), state);
    else
        chunk.bytes = pcm_convert(std::span(static_cast<const float*>(buffer.data), count), state);
    if (state.chunks) state.chunks->send(std::move(chunk));
}

}  // namespace vesperlark::capture
