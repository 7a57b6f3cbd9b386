#pragma once
// The application's MCP tools: the catalogue that tools/list serves and the dispatcher that
// runs a call by its name.

#include <string_view>
#include <vector>

#include "base/json_value.hpp"
#include "shellworks/mcp.hpp"

namespace vesperlark::mcp {

using shellworks::ToolResult;

// One tool: its description ("name", "description", "inputSchema") and its handler.
struct Tool {
    std::string_view name;
    base::json::Value (*describe)();
    ToolResult (*handle)(const base::json::Value& arguments);
};

// Every tool, in the catalogue's order.
const std::vector<Tool>& mcp_tools();

// The catalogue as one JSON array, built afresh for every request.
base::json::Value build_mcp_tools();

// Runs the tool of that name (compared byte for byte) with the call's arguments (null when the
// call gave none); any other name fails with "no tool {name}".
ToolResult dispatch_tool(std::string_view name, const base::json::Value& arguments);

}  // namespace vesperlark::mcp
