/*
 * Looks a tool's name up in a fixed table and runs the function found there with the call's
 * arguments. Recording tools are passed on to the running window with a time limit for its answer,
 * while the others work in this process through the edit, export and transcript functions. A
 * successful export also triggers a library update before its answer is returned.
 */
#include "app/mcp/dispatch.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "app/mcp/arguments.hpp"
#include "app/mcp/edits.hpp"
#include "app/mcp/export.hpp"
#include "app/mcp/one_take.hpp"
#include "app/mcp/transcript.hpp"
#include "app/shell/control_client.hpp"
#include "app/publish/publish.hpp"
#include "app/store/import.hpp"

namespace vesperlark::mcp {

namespace fs = std::filesystem;
using base::json::Value;

namespace {

// The wait is an upper limit in seconds. A failure to get an answer is passed on with its own
// error, unchanged.
ToolResult forward_to_window(std::string_view op, const Value& arguments, uint64_t wait_secs) {
    auto answer = shell::ask_window(op, arguments, "MCP", std::chrono::seconds(wait_secs));
    if (!answer) return base::fail(std::move(answer).error());
    return std::move(*answer);
}

ToolResult list_takes(const Value&) { return mcp_list_takes(); }

ToolResult get_take(const Value& arguments) { return take_answer(TRY(resolve_take(arguments))); }

ToolResult list_sources(const Value& arguments) { return forward_to_window("sources", arguments, 60); }
ToolResult start_recording(const Value& arguments) {
    return forward_to_window("start", arguments, start_recording_wait(arguments));
}
ToolResult stop_recording(const Value& arguments) { return forward_to_window("stop", arguments, 630); }
ToolResult recording_status(const Value& arguments) { return forward_to_window("status", arguments, 60); }
ToolResult cancel_recording(const Value& arguments) { return forward_to_window("cancel", arguments, 630); }

// After a successful export the take's item in the shared media library is brought up to date;
// how that goes never changes the tool's answer.
void refresh_library_item(const Value& arguments) {
    auto folder = resolve_take(arguments);
    // Arguments that name no take are tried as naming a clip's video. If neither resolves, nothing
    // is published and the export still counts as done.
    if (!folder) folder = resolve_clip_video(arguments);
    if (folder) publish::publish_take(*folder);
}

ToolResult export_take(const Value& arguments) {
    // The answer is fixed before the library is touched, and a failed export skips the update.
    ToolResult result = mcp_export(arguments);
    if (result) refresh_library_item(arguments);
    return result;
}

ToolResult export_clip(const Value& arguments) {
    ToolResult result = mcp_export_clip(arguments);
    if (result) refresh_library_item(arguments);
    return result;
}

// A row pairs a tool's name with a plain function pointer, so a new tool needs a function of this
// signature and a row in the table; without the row, dispatch_tool answers that there is no such
// tool.
struct Handler {
    std::string_view name;
    ToolResult (*run)(const Value& arguments);
};

// In the catalogue's order.
constexpr Handler handlers[] = {
    {"list_takes", list_takes},
    {"import_video", mcp_import_video},
    {"get_take", get_take},
    {"set_zooms", mcp_set_zooms},
    {"set_masks", mcp_set_masks},
    {"set_clips", mcp_set_clips},
    {"set_blanks", mcp_set_blanks},
    {"set_style", mcp_set_style},
    {"export", export_take},
    {"export_clip", export_clip},
    {"transcribe", mcp_transcribe},
    {"get_transcript", mcp_get_transcript},
    {"set_chapters", mcp_set_chapters},
    {"send_to_harborline", mcp_send_to_harborline},
    {"list_sources", list_sources},
    {"start_recording", start_recording},
    {"stop_recording", stop_recording},
    {"recording_status", recording_status},
    {"cancel_recording", cancel_recording},
};

}  // namespace

uint64_t start_recording_wait(const Value& arguments) {
    auto countdown = item_number(arguments.find("countdown_secs"));
    // A countdown of 5 gives 125 seconds, 0 gives 120 and 30 is held to 10, giving 130. A missing,
    // negative or fractional countdown gives 123.
    return countdown ? 120 + std::min<uint64_t>(*countdown, 10) : 123;
}

ToolResult mcp_import_video(const Value& arguments) {
    const std::string* file = string_arg(arguments, "file");
    if (!file) return base::fail("file is required: the video's absolute path");
    std::error_code ec;
    fs::path path(*file);
    // A NUL would end the name early once it reaches the system, so such text is refused outright.
    // The error-code form of is_regular_file returns false instead of throwing, so a directory or
    // an unreadable path gets the same refusal.
    if (has_nul(*file) || !path.is_absolute() || !fs::is_regular_file(path, ec))
        return base::fail(fmt::format("no file at {}: give the video's absolute path", *file));
    fs::path folder = TRY(store::import_take(path));
    // The new folder is wrapped as arguments with a "take" key, so the answer goes through the
    // same resolving as get_take.
    Value take = Value::object();
    // Absolute, so that it resolves even where the library folder is given as a relative path.
    take["take"] = path_text(fs::absolute(folder, ec));
    return take_answer(TRY(resolve_take(take)));
}

ToolResult dispatch_tool(std::string_view name, const Value& arguments) {
    for (const Handler& handler : handlers)
        if (handler.name == name) return handler.run(arguments);
    return base::fail(fmt::format("no tool {}", name));
}

}  // namespace vesperlark::mcp
