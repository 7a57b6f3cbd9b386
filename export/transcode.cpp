/*
 * Runs one ffmpeg that decodes a recording and one that encodes the result, with render_frames
 * carrying frames from the first to the second. A collector thread drains each child's standard
 * error from its start, and its text is taken after the child has ended. Then the encoder's input
 * is closed, both children are waited for, and the outcome is chosen from the loop's result, the
 * exit states and the two texts. A failed or cancelled loop kills both children first, so that the
 * waits return.
 */
#include "export/transcode.hpp"

#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/unicode.hpp"
#include "export/commands.hpp"
#include "export/ffmpeg_failure.hpp"
#include "export/frame_loop.hpp"
#include "ffmpeg/ffmpeg.hpp"

namespace fs = std::filesystem;

namespace vesperlark::exporting {
namespace {

// Reads one standard-error pipe to its end on a thread of its own, so that it never fills up
// while the export reads and writes the other pipes.
class ErrorCollector {
public:
    // The descriptor stays the process's own and must be open until the thread ends. The thread
    // holds `this` and appends to text_ without a lock, so the collector must stay where it is and
    // nothing may read the text before the join in take.
    void start(int fd) {
        thread_ = std::jthread([this, fd] {
            char buffer[4096];
            while (true) {
                const ssize_t got = ::read(fd, buffer, sizeof buffer);
                if (got > 0) text_.append(buffer, static_cast<size_t>(got));
                else if (got == 0 || errno != EINTR) break;
            }
        });
    }
    // The whole text, trimmed; waits for the end of the pipe.
    std::string take() {
        if (thread_.joinable()) thread_.join();
        return std::string(base::trim(base::sanitize_utf8(text_)));
    }

private:
    std::string text_;
    // Declared after text_, so it is destroyed, and thereby joined, while the text it writes to
    // still exists.
    std::jthread thread_;
};

// `fed` picks the side: true for the encoder, which reads frames from a pipe and whose standard
// output is dropped; false for the decoder, which reads no input and sends frames out.
base::Result<base::Process> start_ffmpeg(const fs::path& ffmpeg, std::vector<std::string> arguments, bool fed,
                                         std::optional<fs::path> cwd) {
    base::RunOptions command = tools::hidden_command(ffmpeg);
    auto process = base::Process::spawn({.program = command.program,
                                         .arguments = std::move(arguments),
                                         .input = fed ? base::Stdio::Pipe : base::Stdio::Null,
                                         // The decoder's frames: a socket costs both sides less than a pipe.
                                         .output = fed ? base::Stdio::Null : base::Stdio::Socket,
                                         .errors = base::Stdio::Pipe,
                                         .cwd = std::move(cwd),
                                         // A killed program leaves no ffmpeg writing on.
                                         .end_with_parent = true});
    if (!process) return std::unexpected(process.error().with_prefix("Starting ffmpeg: "));
    return process;
}

// The pipe sizes asked for: a frame's worth, within what the system lets a process have.
int pipe_size_for(size_t frame_bytes) {
    // Between 1 and 8 MiB. A 1920 × 1080 yuv420p frame asks for its own 3,110,400 bytes; one of
    // 3840 × 2160, at 12,441,600, is held to 8,388,608. The upper bound also keeps the value
    // within an int.
    return static_cast<int>(std::clamp<size_t>(frame_bytes, size_t{1} << 20, size_t{8} << 20));
}

}  // namespace

base::Result<void> transcode(const TranscodeFrames& f, const TranscodeRun& run, ExportProgress& progress,
                             const std::atomic<bool>& cancel) {
    base::Process decoder = TRY(start_ffmpeg(
        f.ffmpeg, decoder_arguments(f.recording, f.decode_rate, f.decode_width, f.decode_height, f.decoded_matrix,
                                     f.convert_colours, f.untagged_as_bt709),
                   false, std::nullopt));
    ErrorCollector decoder_errors;
    decoder_errors.start(decoder.errors_fd());
    auto started = start_ffmpeg(f.ffmpeg, run.encoder_arguments, true, run.encoder_folder);
    if (!started) {
        // The decoder is already running, and nobody will read its frames. Killing it closes its
        // error pipe, which lets the collector's thread end.
        decoder.kill(SIGKILL);
        (void)decoder.wait();
        (void)decoder_errors.take();
        return std::unexpected(started.error());
    }
    base::Process encoder = std::move(*started);
    ErrorCollector encoder_errors;
    encoder_errors.start(encoder.errors_fd());
    // Widened before multiplying. A yuv420p frame has one luma byte per pixel and two chroma
    // planes of a quarter each, hence 3/2; otherwise a pixel takes four bytes.
    const size_t pixels = size_t{f.prepared.background.width()} * f.prepared.background.height();
    base::enlarge_pipe(encoder.input_fd(), pipe_size_for(run.yuv420p ? pixels * 3 / 2 : pixels * 4));

    base::Result<void> frames = render_frames({.decoder = decoder,
                                               .encoder = encoder,
                                               .scene = f.scene,
                                               .kept = f.kept,
                                               .prepared = f.prepared,
                                               .decode_width = f.decode_width,
                                               .decode_height = f.decode_height,
                                               .decoded_matrix = f.decoded_matrix,
                                               .decode_rate = f.decode_rate,
                                               .crossfade = f.crossfade,
                                               .progress = progress,
                                               .cancel = cancel,
                                               .done_before = run.done_before,
                                               .yuv420p = run.yuv420p});
    if (!frames) {
        decoder.kill(SIGKILL);
        encoder.kill(SIGKILL);
    }
    // The end of its input tells the encoder to finish its file; waiting before this would never
    // end.
    encoder.close_input();
    auto decoded = decoder.wait();
    auto encoded = encoder.wait();
    const std::string decoder_text = decoder_errors.take();
    const std::string encoder_text = encoder_errors.take();
    // What failed comes first in the person's words; ffmpeg's own lines follow as details.
    const bool decoder_failed = decoded && !decoded->success();
    auto output_failure = [&](std::string details) -> base::Result<void> {
        if (auto sentence = unwritable_output(encoder_text, run.output_folder))
            return base::fail(fmt::format("{} {}", *sentence, details));
        return base::fail(std::move(details));
    };
    if (!frames) {
        // Comes first, since a cancel kills both children and their states would otherwise read as
        // failures.
        if (frames.error().kind == base::ErrorKind::Cancelled) return frames;
        // A recording that can't be read ends the frames early: its reason, not "no frames".
        if (decoder_failed && !decoder_text.empty()) return base::fail(unreadable_recording(decoder_text));
        if (!encoder_text.empty()) return output_failure(fmt::format("{}: {}", frames.error().message, encoder_text));
        return frames;
    }
    if (!decoded) return std::unexpected(decoded.error());
    if (!encoded) return std::unexpected(encoded.error());
    // The decoder is judged before the encoder, which could work with no more than the frames it
    // was given.
    if (decoder_failed) return base::fail(unreadable_recording(decoder_text));
    if (!encoded->success()) return output_failure("Encoding failed: " + encoder_text);
    return {};
}

}  // namespace vesperlark::exporting
