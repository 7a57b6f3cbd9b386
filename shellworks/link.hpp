#pragma once
// Opening web addresses in the person's browser. Such addresses can come from outside (an
// update manifest, a notice, a library item), so only plain http and https addresses that
// can't be mistaken for anything else are opened; anything else is refused.

#include <string>
#include <string_view>

namespace shellworks {

// A web address that may be opened: after trimming, "http://" or "https://" in any letter
// case, and no white space, quote, backquote, vertical bar, caret or angle bracket inside.
bool is_safe_link(std::string_view text);

// Starts opening the trimmed link on a thread of its own and gives true at once; a refused
// link, or one whose thread can't start, gives false and opens nothing.
bool open_link(std::string_view text);

// Hands the link to the desktop's default handler (xdg-open, else `gio open`) as one argument
// and waits until the handler ends. Its standard output never reaches ours, which may be
// carrying the MCP answers.
void run_url_handler(const std::string& link);

}  // namespace shellworks
