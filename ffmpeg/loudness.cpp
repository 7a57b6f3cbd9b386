#include "ffmpeg/loudness.hpp"

#include <poll.h>
#include <unistd.h>

#include <bit>
#include <csignal>
#include <cerrno>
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
        if (count_ > 0) close_window();
        return std::move(levels_);
    }

private:
    void close_window() {
        double rms = std::sqrt(sum_ / static_cast<double>(count_));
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
    std::string errors;
    unsigned char buffer[65536];
    char error_buffer[4096];
    size_t carried = 0;  // bytes of a sample split across two reads
    std::string read_failure;
    while (process.output_fd() >= 0 || process.errors_fd() >= 0) {
        pollfd fds[2];
        nfds_t n = 0;
        if (process.output_fd() >= 0) fds[n++] = {process.output_fd(), POLLIN, 0};
        if (process.errors_fd() >= 0) fds[n++] = {process.errors_fd(), POLLIN, 0};
        if (::poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            read_failure = base::os_error_text(errno);
            break;
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            bool samples = fds[i].fd == process.output_fd();
            ssize_t got = samples ? ::read(fds[i].fd, buffer + carried, sizeof buffer - carried)
                                  : ::read(fds[i].fd, error_buffer, sizeof error_buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got < 0 && samples) {
                read_failure = base::os_error_text(errno);
                process.close_output();
                continue;
            }
            if (got <= 0) {
                if (samples) process.close_output();
                else process.close_errors();
                continue;
            }
            if (!samples) {
                errors.append(error_buffer, static_cast<size_t>(got));
                continue;
            }
            size_t have = carried + static_cast<size_t>(got);
            size_t whole = have - have % 4;
            for (size_t at = 0; at < whole; at += 4) meter.add(little_endian_float(buffer + at));
            carried = have - whole;
            std::memmove(buffer, buffer + whole, carried);
        }
        if (!read_failure.empty()) break;
    }
    if (!read_failure.empty()) {
        process.kill(SIGKILL);
        (void)process.wait();
        return base::fail(read_failure);
    }
    base::ExitStatus status = TRY(process.wait());
    if (!status.success())
        return base::fail("Reading the sound failed: " + std::string(base::trim(base::sanitize_utf8(errors))));
    return Loudness{.window = loudness_window, .db = meter.finish()};
}

}  // namespace vesperlark::tools
