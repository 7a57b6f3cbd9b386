#include "app/mcp/server.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "app/mcp/dispatch.hpp"
#include "app/mcp/tools.hpp"
#include "app/version.hpp"
#include "base/unicode.hpp"

namespace vesperlark::mcp {

namespace {

constexpr std::string_view kInstructions =
    "Vesperlark turns screen recordings into polished videos: the camera zooms in where the person clicked, the "
    "cursor is redrawn smooth, and the recording sits on a styled background. Each recording is a take: a take "
    "argument is its name as list_takes gives it (its folder's name) or its folder's absolute path. Times are "
    "seconds of the recording. A demo: start_recording, drive the app being shown, stop_recording, set_zooms with "
    "suggest, export. Before calling these tools, read the vesperlark skill if one is available: it has the "
    "confirmation rules, defaults and report layouts that these instructions leave out.";

const shellworks::McpServer kServer{
    .name = "vesperlark",
    .version = app_version,
    .instructions = kInstructions,
    .tools = build_mcp_tools,
    .library_tools = true,
};

// False for a line that is not UTF-8, which ends the loop unanswered like a read error.
bool handle(const shellworks::McpServer& server, std::string_view line) {
    if (!base::is_valid_utf8(line)) return false;
    if (line.ends_with('\r')) line.remove_suffix(1);
    shellworks::LineOutcome outcome = shellworks::mcp_handle_line(server, line);
    switch (outcome.kind) {
        case shellworks::LineOutcome::Kind::Silent: break;
        case shellworks::LineOutcome::Kind::Answer: shellworks::mcp_write_line(outcome.message); break;
        case shellworks::LineOutcome::Kind::Call: {
            ToolResult result = dispatch_tool(outcome.call.name, outcome.call.arguments);
            shellworks::mcp_write_line(shellworks::mcp_tool_answer(outcome.call, result));
            break;
        }
    }
    return true;
}

void answer_too_long() {
    shellworks::mcp_write_line(shellworks::mcp_error_answer(nullptr, -32700, "not JSON"));
}

}  // namespace

const shellworks::McpServer& mcp_server() { return kServer; }

void run_mcp_server(const shellworks::McpServer& server) {
    std::string line;
    bool skipping = false;  // inside a line past the bound: its bytes are dropped
    char buf[65536];
    while (true) {
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::string_view chunk(buf, static_cast<size_t>(n));
        while (!chunk.empty()) {
            size_t nl = chunk.find('\n');
            std::string_view piece = chunk.substr(0, nl);
            if (!skipping) {
                if (line.size() + piece.size() > kMaxLineBytes) {
                    skipping = true;
                    line.clear();
                    line.shrink_to_fit();
                } else {
                    line.append(piece);
                }
            }
            if (nl == std::string_view::npos) break;
            chunk.remove_prefix(nl + 1);
            if (skipping) answer_too_long();
            else if (!handle(server, line)) return;
            skipping = false;
            line.clear();
        }
    }
    // Input that ends in the middle of a line still has that last line handled.
    if (skipping) answer_too_long();
    else if (!line.empty()) (void)handle(server, line);
}

}  // namespace vesperlark::mcp
