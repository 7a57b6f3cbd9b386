#pragma once
// The transcript tools (transcribe, get_transcript, set_chapters) and the hand-over of an
// export to Harborline (send_to_harborline), with the chapter items their answers share.

#include <filesystem>
#include <optional>
#include <span>

#include "base/json_value.hpp"
#include "core/transcript.hpp"
#include "shellworks/mcp.hpp"

namespace vesperlark::mcp {

using shellworks::ToolResult;

// {"start": rounded seconds, "title"} per chapter, in order; not numbered.
base::json::Value chapter_item_json(std::span<const core::Chapter> chapters);
// The chapters as one JSON array of chapter items; empty when there are none.
base::json::Value chapters_json(std::span<const core::Chapter> chapters);

ToolResult mcp_transcribe(const base::json::Value& arguments);
ToolResult mcp_get_transcript(const base::json::Value& arguments);
ToolResult mcp_set_chapters(const base::json::Value& arguments);
ToolResult mcp_send_to_harborline(const base::json::Value& arguments);

// The default video of a hand-over: the first export, in the order given, whose extension is
// exactly "mp4" and whose SubRip file lies beside it.
std::optional<std::filesystem::path> take_mp4_exports(std::span<const std::filesystem::path> exports);

// Runs of characters between Unicode white space.
uint64_t count_words(std::string_view text);

}  // namespace vesperlark::mcp
