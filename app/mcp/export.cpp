/*
 * Turns the JSON arguments of a tool call into a video file and a JSON answer that describes it.
 * Both entry points take the same path: find the take's folder, test the arguments, choose and
 * reserve an output path, run the pipeline under the process-wide cancel flag, then look at the
 * written file for the answer. The reservation comes after the tests, so a refused call reserves
 * nothing. mcp_export hands the pipeline the folder alone, while mcp_export_clip cuts a project in
 * memory and hands that over as well.
 */
#include "app/mcp/export.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "app/editor/export/file_name.hpp"
#include "app/mcp/arguments.hpp"
#include "app/mcp/call_cancel.hpp"
#include "app/mcp/edits.hpp"
#include "app/mcp/one_take.hpp"
#include "app/mcp/tools.hpp"
#include "app/store/listing.hpp"
#include "app/store/path_text.hpp"
#include "app/store/take_files.hpp"
#include "base/work_to_end.hpp"
#include "core/time_map.hpp"
#include "export/captions.hpp"
#include "export/options.hpp"
#include "export/pipeline.hpp"
#include "transcribe/harborline.hpp"

namespace vesperlark::mcp {

namespace fs = std::filesystem;
using base::json::Value;
using exporting::CaptionsMode;
using exporting::ExportOptions;
using Clock = std::chrono::steady_clock;

namespace {

// The value stays 64 bits wide for the comparison, so a huge number can't wrap into a listed one:
// 4294969216 doesn't pass as 1920. Callers may narrow to uint32_t only after this test.
bool allowed(std::span<const uint32_t> values, uint64_t value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// The given size or rate when it is a non-negative integer, else the default.
uint64_t whole_arg(const Value& arguments, std::string_view key, uint32_t fallback) {
    // A fallback must itself be in the list the caller tests against, since it goes through the
    // same allowed check.
    return item_number(arguments.find(key)).value_or(fallback);
}

// An empty optional means the caller said nothing, which differs from an explicit off: mcp_export
// treats both as Off, but mcp_export_clip then lets the transcript decide.
base::Result<std::optional<CaptionsMode>> captions_arg(const Value& arguments) {
    const std::string* text = string_arg(arguments, "captions");
    if (!text) return std::optional<CaptionsMode>();
    auto mode = exporting::parse_captions_mode(*text);
    if (!mode) return base::fail(fmt::format("captions is off, files or burned, not {}", *text));
    return mode;
}

// The export lies beside the take folder, in the take library. A name the assistant gave
// replaces its namesake, as the tool says; the default name never does: when another export has
// it or is writing it (two exports in one second), " 2", " 3", … follow it.
base::Result<store::ExportReservation> reserve_output(const fs::path& take_folder, std::string_view name, bool gif,
                                                      bool given) {
    // A folder without a parent part has its export put in the current folder.
    const fs::path library = store::parent_of(take_folder).value_or(fs::path("."));
    if (given) return store::ExportReservation::exactly(store::export_path(library, name, gif));
    return store::reserve_export_path(library, name, gif);
}

// Counts megabytes of 1,000,000 bytes. The error_code overload doesn't throw, so a size that can't
// be read shows as 0 and doesn't fail an export that has already succeeded.
double size_mb(const fs::path& file) {
    std::error_code ec;
    auto bytes = fs::file_size(file, ec);
    return ec ? 0.0 : round1(static_cast<double>(bytes) / 1'000'000.0);
}

// The steady clock isn't moved by changes to the system time, and the cast cuts the fraction off:
// 3.9 s is told as 3.
uint64_t whole_seconds_since(Clock::time_point started) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count());
}

// The caption files that exist beside the output, in the order .srt, .vtt, .chapters.txt.
Value caption_answer(const fs::path& output) {
    auto candidates = exporting::caption_file_paths(output);
    return path_list(store::existing_files(candidates));
}

}  // namespace

// Fails at the first argument that doesn't fit, with a message that tells the caller what would.
// The format is settled first because the sizes, the rates and the defaults all depend on it.
ToolResult mcp_export(const Value& arguments) {
    fs::path folder = TRY(resolve_take(arguments));

    const std::string* format = string_arg(arguments, "format");
    if (!format || (*format != "mp4" && *format != "gif")) return base::fail("format is mp4 or gif");
    const bool gif = *format == "gif";
    // Both branches are made spans explicitly, so that the conditional has one type whatever the
    // lengths of the two lists.
    std::span<const uint32_t> sizes = gif ? std::span<const uint32_t>(gif_sizes) : std::span<const uint32_t>(mp4_sizes);
    std::span<const uint32_t> rates = gif ? std::span<const uint32_t>(gif_rates) : std::span<const uint32_t>(mp4_rates);

    // The default follows the format too: with no size or fps, a GIF gets 960 at 15 and an MP4
    // 1920 at 30.
    uint64_t size = whole_arg(arguments, "size", gif ? 960 : 1920);
    if (!allowed(sizes, size)) return base::fail(fmt::format("size is one of {} for this format", list_text(sizes)));
    uint64_t fps = whole_arg(arguments, "fps", gif ? 15 : 30);
    if (!allowed(rates, fps)) return base::fail(fmt::format("fps is one of {} for this format", list_text(rates)));

    const std::string take_name = take_folder_name(folder);

    const bool mute = flag_arg(arguments, "mute");
    if (mute && gif) return base::fail("mute is for MP4: a GIF never has sound");

    CaptionsMode captions = TRY(captions_arg(arguments)).value_or(CaptionsMode::Off);
    // Captions need a transcript on disk, so its lack is reported here, before the export starts,
    // with the tool to call next.
    if (captions != CaptionsMode::Off) {
        if (gif) return base::fail("captions are for MP4");
        if (!transcribe::load_take_transcript(folder))
            return base::fail("the take has no transcript yet: call transcribe first");
    }

    // The casts lose nothing, since allowed has matched both numbers with 32-bit list entries.
    const ExportOptions options{.size = static_cast<uint32_t>(size),
                                .fps = static_cast<uint32_t>(fps),
                                .captions = captions,
                                .gif = gif,
                                .mute = mute};

    std::string name;
    // Remembered apart from the name itself, because reserve_output replaces a namesake only for a
    // name the caller gave.
    const bool named = string_arg(arguments, "name") != nullptr;
    if (const std::string* given = string_arg(arguments, "name")) {
        auto cleaned = has_nul(*given) ? std::nullopt : store::clean_export_name(*given, gif);
        if (!cleaned) return base::fail("name is empty");
        name = std::move(*cleaned);
    } else {
        // The project is read here only for the parts of the default name, so a call with its own
        // name skips this load.
        core::Project project = TRY(load_take_project(folder));
        name = editor::export_panel::export_file_name(take_name, options, project.style.aspect, project.speed,
                                                      project.blanks.has_value(), editor::export_panel::local_now());
    }
    // Held until the function returns, so the reservation covers the whole export and the reading
    // of the file size after it.
    const store::ExportReservation reserved = TRY(reserve_output(folder, name, gif, named));
    const fs::path& output = reserved.path();

    const auto started = Clock::now();
    // Nothing reads the progress. The export ends, its ffmpeg with it and its staged file
    // removed, when the client cancels the call or leaves, or the program is told to quit.
    exporting::ExportProgress progress;
    std::atomic<bool>& cancel = call_cancel_flag();
    // Must be declared before the export starts and live until it ends. As a local object it is
    // also released when TRYV returns early with an error.
    const base::WorkToEnd held(cancel);
    TRYV(exporting::export_take_folder(folder, output, options, progress, cancel));

    Value answer = Value::object();
    answer["file"] = path_text(output);
    answer["size_mb"] = size_mb(output);
    answer["took_secs"] = whole_seconds_since(started);
    if (captions != CaptionsMode::Off) answer["captions"] = caption_answer(output);
    return answer;
}

// Start and end are seconds of the edited video, not of the recording, so cuts and speed already
// count in them. The clip is a changed copy of the project, and project.json isn't written here.
ToolResult mcp_export_clip(const Value& arguments) {
    // The take argument goes first. Only when it doesn't resolve is video tried, and the error
    // returned is then the one from video.
    auto resolved = resolve_take(arguments);
    fs::path folder = resolved ? std::move(*resolved) : TRY(resolve_clip_video(arguments));

    auto start = number_arg(arguments, "start");
    auto end = number_arg(arguments, "end");
    // Written as a negated greater-than so that NaN is refused along with an end equal to or
    // before the start.
    if (!start || !end || !(*end > *start)) return base::fail("start and end are seconds of the video, end after start");

    core::Project project = TRY(load_take_project(folder));
    std::optional<core::Project> clipped = core::clip(project, *start, *end);
    if (!clipped)
        return base::fail(fmt::format("{}\u2013{} s isn't in the video, which is {} s long", seconds_text(*start),
                                      seconds_text(*end), one_decimal_text(core::edited_duration(project))));

    // A clip doesn't inherit the aspect of the take's own style: without the argument it is 9:16
    // even for a take styled 16:9.
    core::Aspect aspect = core::Aspect::Portrait9x16;
    if (const std::string* given = string_arg(arguments, "aspect")) aspect = TRY(parse_aspect(*given));
    clipped->style.aspect = aspect;

    uint64_t size = whole_arg(arguments, "size", 1920);
    if (!allowed(mp4_sizes, size)) return base::fail(fmt::format("size is one of {}", list_text(mp4_sizes)));

    // Looked up even when captions weren't asked for, because the default below depends on it.
    const bool has_transcript = transcribe::load_take_transcript(folder).has_value();
    std::optional<CaptionsMode> asked = TRY(captions_arg(arguments));
    if (asked && *asked != CaptionsMode::Off && !has_transcript)
        return base::fail("the take has no transcript yet: call transcribe first, or captions off");
    // An explicit choice wins. Without one, a take with a transcript gets burned captions and a
    // take without one gets none, so the default can't fail for lack of a transcript.
    const CaptionsMode captions = asked.value_or(has_transcript ? CaptionsMode::Burned : CaptionsMode::Off);

    const std::string take_name = take_folder_name(folder);
    const ExportOptions options{.size = static_cast<uint32_t>(size), .fps = 30, .captions = captions};

    std::string name;
    const bool named = string_arg(arguments, "name") != nullptr;
    if (const std::string* given = string_arg(arguments, "name")) {
        auto cleaned = has_nul(*given) ? std::nullopt : store::clean_export_name(*given, false);
        if (!cleaned) return base::fail("name is empty");
        name = std::move(*cleaned);
    } else {
        // The default name's descriptors, after the take's name, follow the clip's span.
        std::string full = editor::export_panel::export_file_name(take_name, options, aspect, project.speed,
                                                                  project.blanks.has_value(),
                                                                  editor::export_panel::local_now());
        // Relies on full starting with take_name, whose byte length is cut off the front. For take
        // Demo and a span of 12.5 to 20.5, the name is "Demo clip 12.5s-20.5s" and then whatever
        // followed Demo in full.
        name = fmt::format("{} clip {}s-{}s{}", take_name, one_decimal_text(*start), one_decimal_text(*end),
                           std::string_view(full).substr(take_name.size()));
    }
    const store::ExportReservation reserved = TRY(reserve_output(folder, name, false, named));
    const fs::path& output = reserved.path();

    const auto started = Clock::now();
    exporting::ExportProgress progress;
    std::atomic<bool>& cancel = call_cancel_flag();
    const base::WorkToEnd held(cancel);
    // The clipped project is passed along because it exists only in memory; the folder still
    // supplies the take's files.
    TRYV(exporting::export_with_cleanup(folder, *clipped, output, options, progress, cancel));

    Value answer = Value::object();
    answer["file"] = path_text(output);
    answer["take"] = take_name;
    // The length asked for, not one measured from the file: 12.5 to 20.5 gives 8.
    answer["seconds"] = round1(*end - *start);
    answer["size_mb"] = size_mb(output);
    answer["took_secs"] = whole_seconds_since(started);
    if (captions != CaptionsMode::Off) answer["captions"] = caption_answer(output);
    return answer;
}

}  // namespace vesperlark::mcp
