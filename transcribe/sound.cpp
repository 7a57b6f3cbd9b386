#include "transcribe/sound.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "base/file.hpp"
#include "base/process.hpp"
#include "base/unicode.hpp"
#include "core/float_rules.hpp"
#include "ffmpeg/ffmpeg.hpp"

namespace vesperlark::transcribe {
namespace fs = std::filesystem;

namespace {

// The float bytes are sent and received as ffmpeg's f32le; this machine's own order is that.
static_assert(std::endian::native == std::endian::little, "f32le samples are copied as they lie in memory");

base::Result<base::Process> start_ffmpeg(const fs::path& ffmpeg, std::vector<std::string> arguments,
                                         base::Stdio input, base::Stdio errors) {
    base::RunOptions command = tools::hidden_command(ffmpeg);
    std::vector<std::string> all = {"-v", "error", "-nostdin"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    auto spawned = base::Process::spawn(
        {.program = command.program, .arguments = std::move(all), .input = input, .output = base::Stdio::Pipe, .errors = errors,
         .end_with_parent = true});
    if (!spawned) return base::fail("Starting ffmpeg: " + spawned.error().message);
    return std::move(*spawned);
}

// What the feeder thread leaves for the encode once it has ended.
struct Feed {
    std::mutex mutex;
    bool finished = false;
    bool abnormal = false;
    std::optional<std::string> write_error;
};

void feed(int fd, std::string bytes, std::shared_ptr<Feed> state) {
    std::optional<std::string> failure;
    bool abnormal = false;
    try {
        size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + sent, bytes.size() - sent);
            if (n < 0) {
                if (errno == EINTR) continue;
                failure = base::os_error_text(errno);
                break;
            }
            sent += static_cast<size_t>(n);
        }
    } catch (...) {
        abnormal = true;
    }
    ::close(fd);
    std::lock_guard lock(state->mutex);
    state->finished = true;
    state->abnormal = abnormal;
    state->write_error = std::move(failure);
}

}  // namespace

base::Result<std::vector<float>> decode_sound_for_transcription(const fs::path& ffmpeg, const fs::path& file,
                                                                std::string_view streams_chain,
                                                                std::optional<double> seconds) {
    std::string filter =
        fmt::format("{},aresample={},aformat=sample_fmts=flt:channel_layouts=mono[out]", streams_chain, sound_rate);
    base::Process process = TRY(start_ffmpeg(ffmpeg,
                                             {"-i", tools::ffmpeg_input(file), "-filter_complex", filter, "-map",
                                              "[out]", "-f", "f32le", "-"},
                                             base::Stdio::Null, base::Stdio::Pipe));
    if (process.output_fd() < 0) return base::fail("ffmpeg output");
    std::vector<float> samples;
    // The samples of the probed length and a little more: the list is made once, not copied
    // each time it grows, so a long take's peak stays near the samples themselves.
    if (seconds && *seconds > 0 && *seconds < 24 * 3600.0)
        samples.reserve(static_cast<size_t>(*seconds * 1.005 * sound_rate) + (1 << 16));
    size_t bytes = 0;
    // The samples land directly in the float list.
    base::Drained drained = base::drain(process, [&](std::string_view piece) {
        if (samples.size() * sizeof(float) - bytes < piece.size()) {
            // Within what was reserved from the probed length the list only grows in place;
            // past it, by half again.
            const size_t wanted = (bytes + piece.size()) / sizeof(float) + 1;
            if (wanted > samples.capacity()) samples.reserve(std::max(wanted, samples.capacity() / 2 * 3));
            samples.resize(samples.capacity());
        }
        std::memcpy(reinterpret_cast<char*>(samples.data()) + bytes, piece.data(), piece.size());
        bytes += piece.size();
    });
    process.close_output();
    process.close_errors();
    if (drained.failure) return base::fail(*drained.failure);
    base::ExitStatus status = TRY(process.wait());
    if (!status.success())
        return base::fail("ffmpeg couldn't read the sound: " +
                          std::string(base::trim(base::sanitize_utf8(drained.errors))));
    samples.resize(bytes / sizeof(float));
    // Shrinking copies the whole list: only worth it when much of it was never filled.
    if (samples.capacity() - samples.size() > samples.size() / 16) samples.shrink_to_fit();
    return samples;
}

size_t piece_end(std::span<const float> samples, size_t start) {
    size_t count = samples.size();
    if (count - start <= longest_last_piece) return count;
    size_t best = 0;
    int32_t best_key = 0;
    for (size_t k = 0; k < window_count; ++k) {
        size_t w = start + first_window_start + k * window_step;
        float sum = 0;
        for (size_t i = w; i < w + window_length; ++i) sum += samples[i] * samples[i];
        // The floats' total order (NaNs at the ends), as core compares them everywhere.
        int32_t key = core::total_order_key(sum / static_cast<float>(window_length));
        if (k == 0 || key < best_key) {
            best = w;
            best_key = key;
        }
    }
    return best + window_step;
}

base::Result<std::string> encode_piece_mp3(const fs::path& ffmpeg, std::span<const float> piece) {
    base::Process process = TRY(start_ffmpeg(ffmpeg,
                                             {"-f", "f32le", "-ar", "16000", "-ac", "1", "-i", "-", "-c:a",
                                              "libmp3lame", "-b:a", "32k", "-f", "mp3", "-"},
                                             base::Stdio::Pipe, base::Stdio::Null));
    if (process.input_fd() < 0) return base::fail("ffmpeg input");
    if (process.output_fd() < 0) return base::fail("ffmpeg output");
    // The feeder owns its own descriptor of the input, so that closing it is its end of input.
    int input = ::fcntl(process.input_fd(), F_DUPFD_CLOEXEC, 0);
    process.close_input();
    if (input < 0) return base::fail("ffmpeg input");

    std::string bytes(piece.size() * sizeof(float), '\0');
    if (!piece.empty()) std::memcpy(bytes.data(), piece.data(), bytes.size());
    auto state = std::make_shared<Feed>();
    std::thread feeder;
    try {
        feeder = std::thread(feed, input, std::move(bytes), state);
    } catch (const std::system_error&) {
        ::close(input);
        return base::fail("Feeding ffmpeg failed");
    }

    std::string mp3;
    char buffer[1 << 15];
    for (;;) {
        ssize_t got = ::read(process.output_fd(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            std::string error = base::os_error_text(errno);
            // The feeder ends by itself once ffmpeg stops reading.
            feeder.detach();
            return base::fail(error);
        }
        if (got == 0) break;
        mp3.append(buffer, static_cast<size_t>(got));
    }
    process.close_output();
    feeder.join();
    auto status = process.wait();

    std::lock_guard lock(state->mutex);
    if (state->abnormal || !state->finished) return base::fail("Feeding ffmpeg failed");
    if (state->write_error) return base::fail(*state->write_error);
    if (!status) return base::fail(status.error());
    if (!status->success() || mp3.empty()) return base::fail("ffmpeg couldn't encode the sound to send");
    return mp3;
}

}  // namespace vesperlark::transcribe
