/*
 * Checks that a text is a plain web address and hands it to the desktop's handler. open_link runs
 * the check first and passes on a trimmed copy, so run_url_handler, which checks nothing itself
 * and blocks until the handler ends, works on its own detached thread.
 */
#include "shellworks/link.hpp"

#include <system_error>
#include <thread>

#include "base/process.hpp"
#include "base/unicode.hpp"

namespace shellworks {

bool is_safe_link(std::string_view text) {
    std::string_view link = base::trim(text);
    if (link.size() < 7) return false;
    std::string lower(link.substr(0, 8));
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!lower.starts_with("https://") && !lower.starts_with("http://")) return false;
    // A NUL byte would cut the argument short: the handler would open something else than
    // what was checked. Bytes that are not UTF-8 are no address either.
    if (link.find('\0') != std::string_view::npos || !base::is_valid_utf8(link)) return false;
    for (char32_t c : base::decode_utf8(link)) {
        if (base::is_white_space(c)) return false;
        switch (c) {
            case '"': case '\'': case '`': case '|': case '^': case '<': case '>': return false;
            default: break;
        }
    }
    return true;
}

bool open_link(std::string_view text) {
    if (!is_safe_link(text)) return false;
    std::string link(base::trim(text));
    try {
        // The thread gets its own copy, since the caller's view may be gone before the handler
        // ends.
        std::thread(run_url_handler, std::move(link)).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void run_url_handler(const std::string& link) {
    auto start = [&](std::string program, std::vector<std::string> arguments) {
        return base::Process::spawn({.program = std::move(program),
                                     .arguments = std::move(arguments),
                                     .input = base::Stdio::Null,
                                     .output = base::Stdio::Null,
                                     .errors = base::Stdio::Inherit});
    };
    auto handler = start("xdg-open", {link});
    // Only a failed start leads to gio; an xdg-open that starts and then reports an error is not
    // followed by a second try.
    if (!handler) handler = start("gio", {"open", link});
    if (handler) (void)handler->wait();
}

}  // namespace shellworks
