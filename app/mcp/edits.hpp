#pragma once
// The edit tools: zooms, hidden areas, clips, pause cutting and style. Each loads the take's
// project, applies every change of the call in memory and writes project.json once at the
// end, so that a call saves all of its changes or none; then it answers as get_take does.
// The take's project lock is held from the read to the write, so that edits of the same take
// from other processes (another assistant, the window) all land.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.hpp"
#include "base/result.hpp"
#include "core/loudness.hpp"
#include "core/project.hpp"
#include "shellworks/mcp.hpp"

namespace vesperlark::mcp {

using shellworks::ToolResult;

ToolResult mcp_set_zooms(const base::json::Value& arguments);
ToolResult mcp_set_masks(const base::json::Value& arguments);
ToolResult mcp_set_clips(const base::json::Value& arguments);
ToolResult mcp_set_blanks(const base::json::Value& arguments);
ToolResult mcp_set_style(const base::json::Value& arguments);

base::Result<void> apply_set_zooms(const std::filesystem::path& folder, const base::json::Value& arguments,
                                   const std::vector<core::Click>& clicks);
base::Result<void> apply_set_masks(const std::filesystem::path& folder, const base::json::Value& arguments);
base::Result<void> apply_set_clips(const std::filesystem::path& folder, const base::json::Value& arguments);
base::Result<void> apply_set_style(const std::filesystem::path& folder, const base::json::Value& arguments);
base::Result<void> apply_blanks_off(const std::filesystem::path& folder);
base::Result<void> apply_set_blanks(const std::filesystem::path& folder, const base::json::Value& arguments,
                                    const core::Loudness& loudness);

// 1-based item numbers to 0-based indexes, in the order given; the first number that is 0 or
// above the count fails with "no zoom {number}: the take has {count}" (or mask).
base::Result<std::vector<size_t>> zoom_numbers(std::span<const uint64_t> numbers, size_t count);
base::Result<std::vector<size_t>> mask_numbers(std::span<const uint64_t> numbers, size_t count);

// "screen", "16:9", "9:16" or "1:1", exactly.
base::Result<core::Aspect> parse_aspect(std::string_view text);

// The strings of the list, each trimmed, in order; other entries skipped.
std::vector<std::string> gradient_colours(std::span<const base::json::Value> list);

}  // namespace vesperlark::mcp
