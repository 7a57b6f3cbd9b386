#pragma once
// The export tools: export renders a take to an MP4 or a GIF beside its folder, export_clip a
// part of its finished video to an MP4 (upright with burned-in captions by default). Both test
// every argument before anything is written and run the export pipeline to its end on the
// calling thread.

#include "base/json_value.hpp"
#include "shellworks/mcp.hpp"

namespace vesperlark::mcp {

using shellworks::ToolResult;

ToolResult mcp_export(const base::json::Value& arguments);
ToolResult mcp_export_clip(const base::json::Value& arguments);

}  // namespace vesperlark::mcp
