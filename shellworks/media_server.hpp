#pragma once
// Local media for the web view: a registered file is reachable under an unguessable token,
// over a small HTTP/1.1 server on 127.0.0.1 and through the web view's custom protocol, with
// byte ranges so that a recording of several gigabytes plays and seeks. Nothing else of the
// computer is served: a file is reachable only while its token is in the table.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shellworks/http_head.hpp"

namespace shellworks {

// What a local client may cost us. A connection over these bounds is closed without answer.
// Only connections from this user's processes are served or counted; any other is closed as
// soon as it is accepted.
struct MediaServerLimits {
    size_t max_line = 8192;     // bytes of the request line and of each header line
    size_t max_headers = 100;   // header lines of one request
    // The whole request line and headers must have arrived within this, counted from when the
    // server starts waiting for them (an idle kept-alive connection ends after it too).
    std::chrono::milliseconds request_head{60000};
    std::chrono::milliseconds idle{60000};  // each write waiting for the client to read
    size_t max_connections = 64;            // open at once; more are closed on arrival
};

// Registers the file under a fresh token beside the files already served and gives its URL;
// nothing when the server could not be started. The file is not opened here.
std::optional<std::string> media_server_url(const std::filesystem::path& path);
// The same, after forgetting every file served so far.
std::optional<std::string> media_server_url_only(const std::filesystem::path& path);
void forget_media_url(std::string_view url);

// The text after its last "/", cut before the first "?" or ".".
std::string_view media_token_of(std::string_view text);
// "/media/" and the URL's last path segment: the same file through the custom protocol.
std::string media_protocol_path(std::string_view url);
std::string_view media_content_type(const std::filesystem::path& path);

struct MediaRequest {
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
};

struct MediaResponse {
    uint16_t status = 404;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // at most 4 MiB
};

// Answers one custom-protocol request. Blocks on the file: call it off the UI thread.
MediaResponse media_protocol_respond(const MediaRequest& request);

// An unpredictable 64-bit value from the system's cryptographic source.
uint64_t media_random_u64();

// Answers the requests of one accepted connection until the client closes it, an error
// occurs or a bound is passed, then closes the descriptor. Used by the server's connection
// threads; callable on any connected socket.
void media_server_answer(int fd, const MediaServerLimits& limits = {});

}  // namespace shellworks
