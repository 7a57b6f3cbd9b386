#pragma once
// The running tool call's cancel flag. It is set when the call's answer is no longer wanted:
// the client cancelled that request (notifications/cancelled), closed its input, or the
// program is quitting. Long tools (exports, transcriptions) hand it to their work; the quick
// ones ignore it.

#include <atomic>

namespace vesperlark::mcp {

std::atomic<bool>& call_cancel_flag();

}  // namespace vesperlark::mcp
