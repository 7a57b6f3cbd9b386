#pragma once
// The kit's side of the Model Context Protocol on standard streams: JSON-RPC 2.0, one message
// a line. One input line becomes no answer, a finished answer, or a tool call for the
// application's dispatcher; answers are written compact, keys in ascending byte order.

#include <optional>
#include <string>
#include <string_view>

#include "base/json_value.hpp"
#include "base/result.hpp"

namespace shellworks {

// The newest protocol version this server speaks.
inline constexpr std::string_view kMcpProtocolVersion = "2025-06-18";

// The application's server record, fixed at build time.
struct McpServer {
    std::string_view name;
    std::string_view version;
    std::string_view instructions;
    base::json::Value (*tools)() = nullptr;  // the application's tool list, a JSON array
    bool library_tools = false;              // serve the shared media library's tools too
};

struct ToolCall {
    base::json::Value id;
    std::string name;                  // empty when the request gave none or a non-text
    base::json::Value arguments;       // null when absent
    base::json::Value progress_token;  // "_meta"."progressToken", null when absent
};

// Success with a JSON value, or failure whose message is told to the assistant.
using ToolResult = base::Result<base::json::Value>;

struct LineOutcome {
    enum class Kind { Silent, Answer, Call };
    Kind kind = Kind::Silent;
    base::json::Value message;  // Answer
    ToolCall call;              // Call
};

// The shared media library's MCP side. The library is built on top of the kit, so it hands
// its functions over once at start rather than the kit linking to it.
struct McpLibrary {
    base::json::Array (*tools_list)() = nullptr;
    // Nothing when the name is none of the library's tools.
    std::optional<ToolResult> (*call_tool)(std::string_view name, const base::json::Value& arguments) = nullptr;
    std::string_view instructions;
};

// Set once; later calls change nothing. Until then a server with library_tools serves no
// library tools and adds no library paragraph.
void provide_mcp_library(const McpLibrary& library);

LineOutcome mcp_handle_line(const McpServer& server, std::string_view line);

base::json::Value mcp_tool_answer(const ToolCall& call, const ToolResult& result);
base::json::Value mcp_result_answer(base::json::Value id, base::json::Value result);
base::json::Value mcp_error_answer(base::json::Value id, int code, std::string message);

// Writes the message and one line feed to standard output, whole, under the standard output
// lock, then flushes. Failures are ignored: the answer is lost, the process goes on.
void mcp_write_line(const base::json::Value& message);

// The version answered to initialize: the client's "protocolVersion" when it is a text not
// later than ours (byte by byte; at equal bytes the longer text is later), else ours.
std::string_view mcp_protocol_version(const base::json::Value& params);

}  // namespace shellworks
