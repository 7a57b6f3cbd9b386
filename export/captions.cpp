/*
 * Places a take's transcript on the export's timeline, writes it as caption and chapter files, and
 * prepares what ffmpeg needs to draw the captions into the picture. The companion files are staged
 * first and normally stay staged in the result, for the export to commit. Burning adds a check of
 * ffmpeg's filters and a private folder with its own copy of the captions, which the filter string
 * refers to by bare file name.
 */
#include "export/captions.hpp"

#include <fmt/format.h>

#include "base/file.hpp"
#include "base/unicode.hpp"
#include "core/captions.hpp"
#include "core/chapters.hpp"
#include "core/transcript.hpp"
#include "ffmpeg/ffmpeg.hpp"

namespace fs = std::filesystem;

namespace vesperlark::exporting {
namespace {

constexpr std::string_view no_transcript =
    "The take has no transcript yet: transcribe it before exporting captions.";
constexpr std::string_view no_libass =
    "This ffmpeg can't draw captions (it was built without libass). The caption files were written.";
constexpr std::string_view colour_conversion = "scale=out_color_matrix=bt709:out_range=tv";

// Writes to the staged path, so the target itself stays untouched until the files are committed;
// an error still names the target.
base::Result<void> write_staged(StagedFiles& staged, const fs::path& target, std::string_view text) {
    const fs::path temporary = staged.stage(target);
    auto written = base::write_file(temporary, text);
    if (!written) return base::fail(fmt::format("Writing {}: {}", target.string(), written.error().message));
    return {};
}

}  // namespace

bool has_subtitles_filter(const fs::path& ffmpeg) {
    base::RunOptions command = tools::hidden_command(ffmpeg);
    command.arguments = {"-hide_banner", "-filters"};
    auto ran = base::run(command);
    if (!ran) return false;
    const std::string text = base::sanitize_utf8(ran->output);
    // The views below point into text, which must therefore outlive the loop.
    std::string_view rest(text);
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A last line without a newline consumes all that remains, which ends the loop.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        // Flags, name, kind, description: the name is the second word.
        std::string_view words = base::trim(line);
        const size_t first_end = words.find_first_of(" \t\r\v\f");
        if (first_end == std::string_view::npos) continue;
        words = base::trim(words.substr(first_end));
        // Comparing the whole second word keeps out filters that merely mention subtitles in their
        // description, or whose name only contains it.
        if (words.substr(0, words.find_first_of(" \t\r\v\f")) == "subtitles") return true;
    }
    return false;
}

// The inner quotes keep the commas of the style from being read as separators between filters. The
// bare file name needs no path escaping, but requires ffmpeg to run in the folder that holds
// captions.srt.
std::string burned_captions_filter() {
    return "subtitles=captions.srt:force_style='FontName=Arial,FontSize=16,Bold=1,PrimaryColour=&H00FFFFFF,"
           "OutlineColour=&H66000000,BackColour=&H66000000,BorderStyle=3,Outline=6,Shadow=0,MarginV=22'";
}

std::string caption_burn_filter(bool burn) {
    if (!burn) return std::string(colour_conversion);
    return fmt::format("{},{}", burned_captions_filter(), colour_conversion);
}

base::Result<CaptionFiles> write_caption_files(const fs::path& take_folder, const core::TimeMap& timeline,
                                               const fs::path& output, CaptionsMode mode,
                                               const fs::path& ffmpeg, uint32_t fps) {
    CaptionFiles result;
    if (mode == CaptionsMode::Off) return result;
    std::optional<core::Transcript> transcript = core::Transcript::load(take_folder / "transcript.json");
    // A transcript without segments counts as none, and the step fails before anything is staged.
    if (!transcript || transcript->segments.empty()) return base::fail(std::string(no_transcript));

    // Times are mapped to the timeline before they are snapped, because the frames are those of
    // the exported video, after cuts and speed.
    const std::vector<core::Segment> segments =
        core::segments_on_frames(core::segments_on_timeline(*transcript, timeline), fps);
    const auto [srt, vtt, chapter_list] = caption_file_paths(output);
    const std::string subrip = core::write_srt(segments);
    TRYV(write_staged(result.files, srt, subrip));
    TRYV(write_staged(result.files, vtt, core::write_vtt(segments)));
    const std::vector<core::PlacedChapter> chapters = core::chapters_on_timeline(*transcript, timeline);
    // Two chapters leave no list beside the video; three do.
    if (chapters.size() >= 3) TRYV(write_staged(result.files, chapter_list, core::chapter_lines(chapters)));

    if (mode != CaptionsMode::Burned) return result;
    // Checked after staging, so that an ffmpeg without the filter still yields the companions. If
    // the commit itself fails, its error is returned instead of the message about captions.
    if (!has_subtitles_filter(ffmpeg)) {
        // The message tells the person the files are there, so they are put in place now.
        TRYV(result.files.commit());
        return base::fail(std::string(no_libass));
    }
    // The folder travels in the result because the encoder needs it as working folder later on. It
    // receives the same text as the companion SubRip file, so burned and separate captions agree.
    result.burn_folder = TRY(PrivateFolder::create("vesperlark-captions-"));
    TRYV(base::write_file(result.burn_folder->path() / "captions.srt", subrip));
    return result;
}

}  // namespace vesperlark::exporting
