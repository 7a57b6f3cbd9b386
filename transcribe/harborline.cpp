/*
 * Hands an exported video over to Harborline, and loads a take's transcript for other callers. The
 * hand-over first checks that the video and its captions exist, then writes the request file, and
 * only then starts the first install place found. With that order a failed start still leaves the
 * request in place.
 */
#include "transcribe/harborline.hpp"

#include <cstdlib>
#include <system_error>
#include <thread>

#include "base/json_value.hpp"
#include "base/process.hpp"
#include "base/unicode.hpp"
#include "platform/known_folders.hpp"
#include "shellworks/handoff.hpp"
#include "core/caption_files.hpp"
#include "shellworks/library/open.hpp"

namespace vesperlark::transcribe {
namespace fs = std::filesystem;

namespace {

// The error_code form doesn't throw for a path that can't be examined; such a path counts as not
// there.
bool is_there(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// A path as text; bytes that aren't UTF-8 become U+FFFD so that the file stays text.
std::string path_text(const fs::path& path) { return base::sanitize_utf8(path.string()); }

}  // namespace

std::vector<fs::path> harborline_candidates() { return shellworks::library::app_install_places("harborline"); }

base::Result<fs::path> hand_over_to_harborline(const fs::path& video, std::string_view title) {
    std::array<fs::path, 3> companions = core::caption_file_paths(video);
    const fs::path& subrip = companions[0];
    if (!is_there(video)) return base::fail(path_text(video) + " isn't there any more: export the take again.");
    if (!is_there(subrip)) return base::fail("Export the video with captions first: Harborline drafts from its transcript.");
    if (!shellworks::handoff_folder())
        return base::fail("This computer has no settings folder to hand the video over through");

    base::json::Value request = base::json::Value::object();
    request["media"] = path_text(video);
    request["title"] = base::sanitize_utf8(title);
    request["transcript"] = path_text(subrip);
    // The kit adds "at" and "from"; its object keys come out in the order at, from, media,
    // title, transcript.
    fs::path file = TRY(shellworks::write_handoff("harborline", "reshape", "vesperlark", std::move(request)));

    for (const fs::path& candidate : harborline_candidates()) {
        if (!is_there(candidate)) continue;
        // With null streams and a session of its own, Harborline doesn't share this process's
        // input, output or terminal session.
        auto started = base::start_detached({.program = candidate.string(),
                                             .input = base::Stdio::Null,
                                             .output = base::Stdio::Null,
                                             .errors = base::Stdio::Null,
                                             .new_session = true});
        // The first candidate that exists decides: if it won't start, later ones aren't tried.
        if (!started) return base::fail("Couldn't open Harborline: " + started.error().message);
        return file;
    }
    // Reached when no candidate exists. The request is already written, yet the result is a
    // failure, so that the person reads what to do next.
    return base::fail("Open Harborline: it picks the video up when it opens.");
}

base::Result<core::Transcript> load_take_transcript(const fs::path& take_folder) {
    std::optional<core::Transcript> transcript = core::Transcript::load(take_folder / "transcript.json");
    // A missing file and one that can't be read as a transcript both end in this sentence.
    if (!transcript) return base::fail("The take has no transcript.");
    return std::move(*transcript);
}

}  // namespace vesperlark::transcribe
