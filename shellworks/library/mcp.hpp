#pragma once
// The library's nine MCP tools: their catalogue, the paragraph added to the server's
// instructions, and the answers to their calls. Every call reads the library folder afresh;
// nothing is kept between calls. Arguments come from an assistant and are checked here before
// anything is written.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.hpp"
#include "base/result.hpp"
#include "shellworks/library/item.hpp"
#include "shellworks/mcp.hpp"

namespace shellworks::library {

extern const std::string_view library_instructions;

// The nine tool objects ("description", "inputSchema", "name"), built anew on every call.
base::json::Array mcp_tools_list();

// Nothing when the name (compared byte for byte) is none of the nine; else the tool's answer
// or its failure sentence.
std::optional<ToolResult> mcp_call_library_tool(std::string_view name, const base::json::Value& arguments);

// What the framing needs of the library, for provide_mcp_library at start.
McpLibrary mcp_library();

base::json::Value mcp_item_summary(const Item& item);
base::json::Value mcp_file_list(const std::vector<File>& files);
base::json::Value mcp_link_list(const std::vector<Link>& links);
// get_media's answer for these arguments (an object with "id").
ToolResult mcp_get_media_answer(const base::json::Value& arguments);

// The kind whose word equals the text, ASCII letter case ignored.
base::Result<MediaKind> mcp_check_kind(std::string_view text);
// The trimmed text of a string argument that isn't blank; else "{key} is required".
base::Result<std::string> mcp_required_str(const base::json::Value& arguments, std::string_view key);

// The items that pass every given filter, in their order; the empty query passes every item.
std::vector<Item> mcp_filter_items(const std::vector<Item>& items, std::optional<MediaKind> kind,
                                   std::optional<MediaStatus> status, const std::optional<std::string>& app,
                                   std::string_view query);

}  // namespace shellworks::library
