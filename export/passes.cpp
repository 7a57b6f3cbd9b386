/*
 * Rewrites a finished recording in place by one blocking ffmpeg run, either to mix in a separate
 * sound file or to re-encode the video smaller. Each pass writes a hidden temporary file beside
 * the recording and renames it over the original only after ffmpeg has succeeded, so a failed run
 * leaves the recording as it was. The filter text for mixing is built separately from the sound's
 * offset and the number of sound streams.
 */
#include "export/passes.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <system_error>

#include "base/unicode.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "ffmpeg/probe.hpp"

namespace fs = std::filesystem;

namespace vesperlark::exporting {
namespace {

// Staying in the recording's folder lets the later rename replace it without copying between file
// systems.
fs::path beside(const fs::path& recording, std::string_view name) { return recording.parent_path() / name; }

base::Result<std::filesystem::path> ffmpeg_for_pass() {
    return tools::ensure_ffmpeg([](float) {}, [] { return false; });
}

// Runs ffmpeg to its end; a failed exit removes the temporary file and fails with `failure`
// followed by ffmpeg's standard error.
base::Result<void> run_pass(const fs::path& ffmpeg, std::vector<std::string> arguments, const fs::path& temporary,
                            std::string_view failure) {
    base::RunOptions command = tools::hidden_command(ffmpeg);
    command.arguments = std::move(arguments);
    auto ran = base::run(command);
    if (!ran) return std::unexpected(ran.error().with_prefix("Starting ffmpeg: "));
    if (!ran->status.success()) {
        // Takes the removal's own error, which is ignored so that ffmpeg's message is the one
        // reported.
        std::error_code ec;
        fs::remove(temporary, ec);
        return base::fail(fmt::format("{}{}", failure, base::trim(base::sanitize_utf8(ran->errors))));
    }
    return {};
}

}  // namespace

// Starts with a comma because it is appended to an existing filter chain. An offset of 0.25 delays
// all channels by 250 ms; -0.25 cuts the first 0.250000 s and restarts the timestamps at zero; 0
// adds nothing.
std::string sound_shift(double offset) {
    if (offset > 0) {
        const double ms = std::round(offset * 1000.0);
        // Converting a double beyond the integer's range is undefined, so huge delays are capped
        // before the cast.
        const uint64_t d = ms >= 18446744073709551615.0 ? std::numeric_limits<uint64_t>::max() : uint64_t(ms);
        return fmt::format(",adelay=delays={}:all=1", d);
    }
    if (offset < 0) return fmt::format(",atrim=start={:.6f},asetpts=PTS-STARTPTS", -offset);
    return {};
}

std::string mixing_graph(size_t streams, double offset) {
    const std::string computer = "[1:a:0]aresample=async=1:first_pts=0" + sound_shift(offset);
    // The mix ends with the recording's own sound, and normalize=0 keeps amix from turning the
    // inputs down.
    if (streams > 0)
        return fmt::format("{}[m];{}[s];[m][s]amix=inputs=2:duration=first:normalize=0[a]",
                           tools::sound_streams_filter(0, streams), computer);
    // With no other sound, endless silence is appended so that `-shortest` ends the file with the
    // video, even if the added sound is shorter.
    return computer + ",apad[a]";
}

base::Result<void> mix_system_sound(const fs::path& recording, const fs::path& sound, double offset) {
    const fs::path ffmpeg = TRY(ffmpeg_for_pass());
    const size_t streams = TRY(tools::probe_sound_streams(ffmpeg, recording));
    const fs::path temporary = beside(recording, ".mixing.mov");
    TRYV(run_pass(ffmpeg,
                  {"-v", "error", "-nostdin", "-y", "-i", tools::ffmpeg_input(recording), "-i",
                   tools::ffmpeg_input(sound), "-filter_complex", mixing_graph(streams, offset), "-map", "0:v:0",
                   "-map", "[a]", "-c:v", "copy", "-c:a", "aac", "-b:a", "192k", "-shortest",
                   tools::ffmpeg_input(temporary)},
                  temporary, "Adding the Mac's sound failed: "));
    std::error_code ec;
    fs::rename(temporary, recording, ec);
    if (ec) return base::fail(ec.message());
    // Deleted only once the mixed file is in place; a failure here is not reported.
    fs::remove(sound, ec);
    return {};
}

base::Result<uint64_t> compact_recording(const fs::path& recording) {
    const fs::path ffmpeg = TRY(ffmpeg_for_pass());
    std::error_code ec;
    const uint64_t before = fs::file_size(recording, ec);
    if (ec) return base::fail(ec.message());
    const fs::path temporary = beside(recording, ".compacting.mov");
    TRYV(run_pass(ffmpeg,
                  {"-v", "error", "-nostdin", "-y", "-i", tools::ffmpeg_input(recording), "-map", "0", "-fps_mode",
                   "passthrough", "-c:v", "libx265", "-crf", "24", "-tag:v", "hvc1", "-c:a", "copy",
                   tools::ffmpeg_input(temporary)},
                  temporary, "Compacting failed: "));
    const uint64_t after = fs::file_size(temporary, ec);
    if (ec) return base::fail(ec.message());
    // An empty or no smaller result is thrown away and the old size returned: 100 bytes turned
    // into 120 gives 100, with the recording untouched.
    if (after != 0 && after < before) {
        fs::rename(temporary, recording, ec);
        if (ec) return base::fail(ec.message());
        return after;
    }
    fs::remove(temporary, ec);
    return before;
}

}  // namespace vesperlark::exporting
