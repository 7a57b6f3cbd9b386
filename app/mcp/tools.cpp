#include "app/mcp/tools.hpp"

#include <string>

namespace vesperlark::mcp {

const std::vector<Tool>& mcp_tools() {
    // The take and recording tools join here, each with its description and handler.
    static const std::vector<Tool> tools;
    return tools;
}

base::json::Value build_mcp_tools() {
    base::json::Value list = base::json::Value::array();
    for (const Tool& tool : mcp_tools()) list.push_back(tool.describe());
    return list;
}

ToolResult dispatch_tool(std::string_view name, const base::json::Value& arguments) {
    for (const Tool& tool : mcp_tools())
        if (tool.name == name) return tool.handle(arguments);
    return base::fail("no tool " + std::string(name));
}

}  // namespace vesperlark::mcp
