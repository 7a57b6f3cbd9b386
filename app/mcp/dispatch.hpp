#pragma once
// The dispatcher of the application's tools: a call's name, compared byte for byte with the
// nineteen names, chooses the handler that turns its arguments into a ToolResult. Here also
// the handlers of import_video and of the five recording tools, which are forwarded to the
// running window over the local control channel.

#include <cstdint>
#include <string_view>

#include "base/json_value.hpp"
#include "shellworks/mcp.hpp"

namespace vesperlark::mcp {

using shellworks::ToolResult;

// Runs the tool of that name with the call's arguments (null when the call gave none); any
// other name fails with "no tool {name}".
ToolResult dispatch_tool(std::string_view name, const base::json::Value& arguments);

ToolResult mcp_import_video(const base::json::Value& arguments);

// How long start_recording waits for the window, in whole seconds: 120 plus the countdown
// (at most 10) when countdown_secs is a non-negative integer, else 123 (the default countdown).
uint64_t start_recording_wait(const base::json::Value& arguments);

}  // namespace vesperlark::mcp
