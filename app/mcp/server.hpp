#pragma once
// The `mcp` mode: the server's record and the loop that feeds standard input, line by line,
// to the kit's framing and writes one answer line for each request.

#include "shellworks/mcp.hpp"

namespace vesperlark::mcp {

// The longest input line read; a longer one is answered as not JSON and skipped.
inline constexpr size_t kMaxLineBytes = size_t(16) << 20;

const shellworks::McpServer& mcp_server();

// Runs until standard input ends or can't be read. Requests are handled one after another.
void run_mcp_server(const shellworks::McpServer& server);

}  // namespace vesperlark::mcp
