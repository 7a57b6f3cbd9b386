/*
 * Answers the tools that make a take's transcript, read it, change its chapters and hand an
 * exported video to Harborline. Each handler first turns its arguments into the take's folder,
 * then loads or makes what it needs and builds a JSON answer; TRY ends it early with the error of
 * a failed step. What the handlers share is the transcript.json in that folder, so reading it or
 * setting chapters needs an earlier transcription, and the chapters are changed under a lock.
 */
#include "app/mcp/transcript.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "app/mcp/arguments.hpp"
#include "app/mcp/call_cancel.hpp"
#include "app/mcp/one_take.hpp"
#include "app/store/path_text.hpp"
#include "app/store/take_files.hpp"
#include "base/unicode.hpp"
#include "base/work_to_end.hpp"
#include "core/captions.hpp"
#include "core/chapters.hpp"
#include "core/time_map.hpp"
#include "core/caption_files.hpp"
#include "transcribe/chapter_titles.hpp"
#include "transcribe/harborline.hpp"
#include "transcribe/take.hpp"
#include "transcribe/transcript_lock.hpp"

namespace vesperlark::mcp {

namespace fs = std::filesystem;
using base::json::Value;

namespace {

constexpr std::string_view no_transcript = "the take has no transcript yet: call transcribe first";

// Gives the same advice whatever kept the file from loading. The move on return is needed because
// the transcript sits inside the load's result, which the language would not move from by itself.
base::Result<core::Transcript> load_transcript(const fs::path& folder) {
    auto transcript = core::Transcript::load(folder / "transcript.json");
    if (!transcript) return base::fail(std::string(no_transcript));
    return std::move(*transcript);
}

// The chapters given by the assistant, sorted, the first one moved to the start.
base::Result<std::vector<core::Chapter>> given_chapters(std::span<const Value> entries) {
    std::vector<core::Chapter> chapters;
    // One bad entry refuses the whole list, so chapters are not half replaced. A title of blanks
    // alone counts as missing, and a start below 0 becomes 0.
    for (const Value& entry : entries) {
        auto start = number_arg(entry, "start");
        if (!start) return base::fail("each chapter has a start, in seconds");
        const std::string* title = string_arg(entry, "title");
        std::string_view trimmed = title ? base::trim(*title) : std::string_view();
        if (trimmed.empty()) return base::fail("each chapter has a title");
        chapters.push_back({.start = std::max(*start, 0.0), .title = std::string(trimmed)});
    }
    // Stable, so chapters with equal starts keep the order they were given in. It has to come
    // before the first one is moved: starts of 40, 5 and 12 become 5, 12, 40 and then 0, 12, 40.
    // An empty list stays empty and clears the take's chapters.
    std::stable_sort(chapters.begin(), chapters.end(),
                     [](const core::Chapter& a, const core::Chapter& b) { return a.start < b.start; });
    if (!chapters.empty()) chapters.front().start = 0;
    return chapters;
}

Value chapters_answer(const fs::path& folder, const core::Transcript& transcript) {
    Value answer = Value::object();
    answer["chapters"] = chapters_json(transcript.chapters);
    answer["take"] = take_folder_name(folder);
    return answer;
}

}  // namespace

Value chapter_item_json(std::span<const core::Chapter> chapters) {
    Value list = Value::array();
    for (const core::Chapter& chapter : chapters) {
        Value item = Value::object();
        item["start"] = round2(chapter.start);
        item["title"] = chapter.title;
        list.push_back(std::move(item));
    }
    return list;
}

Value chapters_json(std::span<const core::Chapter> chapters) { return chapter_item_json(chapters); }

// Counts the places where a word begins, that is, a character that isn't blank after a blank or at
// the start. "  ab  c" gives 2, and blanks at either end add nothing. Text written without spaces
// counts as one word for each unbroken run.
uint64_t count_words(std::string_view text) {
    uint64_t words = 0;
    bool in_word = false;
    for (char32_t c : base::decode_utf8(text)) {
        bool blank = base::is_white_space(c);
        if (!blank && !in_word) ++words;
        in_word = !blank;
    }
    return words;
}

ToolResult mcp_transcribe(const Value& arguments) {
    fs::path folder = TRY(resolve_take(arguments));
    auto started = std::chrono::steady_clock::now();
    const std::string* language = string_arg(arguments, "language");
    // Nothing reads the progress. The client's cancel, its leaving, or a quit ends the
    // transcription and its ffmpeg; nothing of it is kept.
    transcribe::TranscribeProgress progress;
    std::atomic<bool>& cancel = call_cancel_flag();
    const base::WorkToEnd held(cancel);
    core::Transcript transcript = TRY(transcribe::transcribe_take(
        folder, language ? std::optional<std::string>(*language) : std::nullopt, progress, cancel));
    // The steady clock isn't moved when the system's time is set. The cast drops the fraction, so
    // 59.9 seconds are answered as 59.
    auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    Value answer = Value::object();
    answer["chapters"] = chapters_json(transcript.chapters);
    answer["language"] = transcript.language;
    answer["lines"] = static_cast<uint64_t>(transcript.segments.size());
    answer["speakers"] = transcript.has_two_speakers();
    answer["take"] = take_folder_name(folder);
    answer["took_secs"] = static_cast<uint64_t>(took.count());
    answer["words"] = count_words(transcript.plain_text());
    return answer;
}

ToolResult mcp_get_transcript(const Value& arguments) {
    fs::path folder = TRY(resolve_take(arguments));
    core::Transcript transcript = TRY(load_transcript(folder));
    core::Project project = TRY(load_take_project(folder));
    // The captions and chapters are moved onto the exported video's time with these two: at speed
    // 2 without cuts, a line at 20 seconds comes at 10. The plain text uses neither, so it also
    // holds what was said in parts that are cut.
    const std::vector<core::Range> kept = core::kept_ranges(project);
    const double speed = core::speed(project);
    const std::string* asked = string_arg(arguments, "format");
    std::string_view format = asked ? std::string_view(*asked) : "text";
    std::string text;
    if (format == "text") text = transcript.plain_text();
    else if (format == "srt") text = core::write_srt(core::segments_on_timeline(transcript, kept, speed));
    else if (format == "vtt") text = core::write_vtt(core::segments_on_timeline(transcript, kept, speed));
    else if (format == "chapters") text = core::chapter_lines(core::chapters_on_timeline(transcript, kept, speed));
    else return base::fail(fmt::format("format is text, srt, vtt or chapters, not {}", format));
    Value answer = Value::object();
    answer["language"] = transcript.language;
    answer["take"] = take_folder_name(folder);
    answer["transcript"] = std::move(text);
    return answer;
}

ToolResult mcp_set_chapters(const Value& arguments) {
    fs::path folder = TRY(resolve_take(arguments));
    // Declared outside the block because the answer needs it after the lock is released.
    core::Transcript transcript;
    {
        // From the read to the rename, so that the chapters go onto the transcript as it is.
        auto lock = transcribe::lock_transcript(folder);
        if (!lock) return base::fail("can't save the transcript: " + lock.error().message);
        transcript = TRY(load_transcript(folder));
        // An array of chapters goes before detect when both are given. With neither, the chapters
        // stay as they were, which lets name_with_ai work on the existing ones.
        if (const Value* chapters = arguments.find("chapters"); chapters && chapters->is_array()) {
            transcript.chapters = TRY(given_chapters(chapters->as_array()));
        } else if (flag_arg(arguments, "detect")) {
            core::Project project = TRY(load_take_project(folder));
            transcript.chapters = core::suggest_chapters(transcript.segments, project.duration);
        }
        // Saved before any naming, because title_chapters gets only the folder and so has to find
        // these chapters on disk. If the naming then fails, the call fails but the chapters saved
        // here remain.
        if (auto saved = transcript.to_json(transcribe::transcript_path(folder)); !saved)
            return base::fail("can't save the transcript: " + saved.error().message);
    }
    // Naming takes the lock itself, after its request to the gateway.
    if (flag_arg(arguments, "name_with_ai")) transcript.chapters = TRY(transcribe::title_chapters(folder));
    return chapters_answer(folder, transcript);
}

// Returns the first match, so it gives the newest export only when the list comes newest first.
// The first caption path stands for the whole set. With the error code, a path that can't be
// examined counts as having no captions instead of throwing.
std::optional<fs::path> take_mp4_exports(std::span<const fs::path> exports) {
    for (const fs::path& video : exports) {
        auto name = store::final_name(video);
        if (!name || store::extension_of(*name) != "mp4") continue;
        std::error_code ec;
        if (fs::exists(core::caption_file_paths(video)[0], ec)) return video;
    }
    return std::nullopt;
}

ToolResult mcp_send_to_harborline(const Value& arguments) {
    fs::path folder = TRY(resolve_take(arguments));
    const std::string* given = string_arg(arguments, "file");
    // A file of blanks alone counts as not given and leads to the search.
    std::string_view file = given ? base::trim(*given) : std::string_view();
    fs::path video;
    if (!file.empty()) {
        // No file name holds a NUL; the system would see only the text before it.
        if (has_nul(file)) return base::fail(fmt::format("{} isn't there any more: export the take again.", file));
        video = fs::path(file);
    } else {
        auto found = take_mp4_exports(store::list_take_exports(folder));
        if (!found) return base::fail("no export of this take has captions: export it with captions files or burned first");
        video = std::move(*found);
    }
    TRY(transcribe::hand_over_to_harborline(video, take_folder_name(folder)));
    Value answer = Value::object();
    answer["note"] = "Harborline's Reshape window is open with the video and its transcript";
    // Repeats the path as the caller gave it, or tells which export was picked.
    answer["sent"] = file.empty() ? path_text(video) : std::string(file);
    return answer;
}

}  // namespace vesperlark::mcp
