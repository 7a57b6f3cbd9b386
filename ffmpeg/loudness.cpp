/*
 * Turns a recording's sound into loudness levels without storing the sound. measure_loudness first
 * asks probe_sound_streams for the number of sound streams, since the filter graph it hands to
 * ffmpeg is built from that number. ffmpeg then writes raw mono samples to a pipe, and every piece
 * read is cut into four-byte floats that WindowMeter sums. The levels are returned only once the
 * process has ended with success; after a failure those gathered so far are dropped.
 */
#include "ffmpeg/loudness.hpp"

#include <unistd.h>

#include <bit>
#include <csignal>
#include <cmath>
#include <cstring>

#include "base/file.hpp"
#include "base/process.hpp"
#include "base/unicode.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "ffmpeg/probe.hpp"

namespace vesperlark::tools {
namespace {

// Sums one window at a time, so that only the current window's sum is ever kept.
class WindowMeter {
public:
    void add(float sample) {
        sum_ += static_cast<double>(sample) * static_cast<double>(sample);
        if (++count_ == loudness_window_samples) close_window();
    }
    std::vector<float> finish() {
        // The last window may be short, and its mean is taken over the samples it got: 2,000
        // samples give windows of 800, 800 and 400.
        if (count_ > 0) close_window();
        return std::move(levels_);
    }

private:
    void close_window() {
        double rms = std::sqrt(sum_ / static_cast<double>(count_));
        // Silence has an RMS of 0, whose logarithm is minus infinity; the floor of 1e-9 turns it
        // into -180 dB. An RMS of 1 is 0 dB.
        levels_.push_back(static_cast<float>(20.0 * std::log10(std::max(rms, 0.000000001))));
        sum_ = 0;
        count_ = 0;
    }

    double sum_ = 0;
    size_t count_ = 0;
    std::vector<float> levels_;
};

float little_endian_float(const unsigned char* bytes) {
    uint32_t bits;
    std::memcpy(&bits, bytes, 4);
    if constexpr (std::endian::native == std::endian::big) bits = std::byteswap(bits);
    return std::bit_cast<float>(bits);
}

}  // namespace

base::Result<std::optional<Loudness>> measure_loudness(const std::filesystem::path& ffmpeg,
                                                       const std::filesystem::path& recording) {
    size_t streams = TRY(probe_sound_streams(ffmpeg, recording));
    if (streams == 0) return std::nullopt;

    base::RunOptions command = hidden_command(ffmpeg);
    auto spawned = base::Process::spawn({.program = command.program,
                                         .arguments = {"-v", "error", "-nostdin", "-i", ffmpeg_input(recording),
                                                       "-filter_complex", sound_streams_filter(0, streams) + "[out]",
                                                       "-map", "[out]", "-ac", "1", "-ar", "16000", "-f", "f32le", "-"},
                                         .input = base::Stdio::Null,
                                         .output = base::Stdio::Pipe,
                                         .errors = base::Stdio::Pipe,
                                         .end_with_parent = true});
    if (!spawned) return std::unexpected(spawned.error().with_prefix("Starting ffmpeg: "));
    base::Process process = std::move(*spawned);
    if (process.output_fd() < 0) return base::fail("ffmpeg output");

    // Samples and standard error are read side by side, so that neither pipe fills up while
    // the other one is waited on.
    WindowMeter meter;
    std::string carried;  // the bytes of a sample split across two reads
    base::Drained drained = base::drain(process, [&](std::string_view piece) {
        carried.append(piece);
        // With 10 bytes carried, 8 are read as two samples and 2 wait for the next piece.
        const size_t whole = carried.size() - carried.size() % 4;
        for (size_t at = 0; at < whole; at += 4)
            meter.add(little_endian_float(reinterpret_cast<const unsigned char*>(carried.data()) + at));
        carried.erase(0, whole);
    });
    if (drained.failure) {
        // Killed before the wait, which could otherwise last as long as ffmpeg keeps running.
        process.kill(SIGKILL);
        (void)process.wait();
        return base::fail(*drained.failure);
    }
    const std::string& errors = drained.errors;
    base::ExitStatus status = TRY(process.wait());
    if (!status.success())
        return base::fail("Reading the sound failed: " + std::string(base::trim(base::sanitize_utf8(errors))));
    return Loudness{.window = loudness_window, .db = meter.finish()};
}

}  // namespace vesperlark::tools
