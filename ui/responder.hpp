#pragma once
// A responder answers the web view's requests for media under the window's own scheme
// (recordings, songs, pictures). The window host calls it on a thread of its own for each
// request and streams the body to the view as the responder gives it.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace ui {

struct MediaRequest {
    std::string method;  // "GET", "HEAD"
    std::string uri;     // the whole address, "<scheme>://media/…"
    std::string path;    // its path, "/…"
    std::vector<std::pair<std::string, std::string>> headers;  // "Range" among them
};

struct MediaResponse {
    int status = 404;
    std::vector<std::pair<std::string, std::string>> headers;  // "Content-Type", "Content-Length", …
    // Fills the buffer with the next bytes of the body: their count, 0 at the end, -1 on failure.
    // Absent: no body.
    std::function<std::ptrdiff_t(std::span<char> buffer)> read;
};

using Responder = std::function<MediaResponse(const MediaRequest&)>;

}  // namespace ui
