#pragma once
// One HTTP(S) request on libcurl, for every client of the program: the kit's requests, the
// ffmpeg download, the self-update download and the AI gateway's requests.
//
// It lives in base because that is the one module all four may use: the ffmpeg tools and the
// transcription client may use base alone, and platform is for stand-ins of Windows
// facilities, which an HTTP client is not. libcurl is linked privately, so no other module
// sees it.
//
// What stays fixed for every request: the peer's certificate and host name are always
// verified (against the system's store, or the request's own roots), only the protocols asked
// for are spoken, on redirects too, and no signal is used for time-outs (requests run on
// worker threads). What each caller chooses — redirects, time-outs, status handling, headers,
// where the body goes and when to stop — is the request's own. Nothing is logged.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base::http {

enum class Method { Get, Post };

// The protocols spoken, by the request and by any redirect it follows.
enum class Protocols { Https, HttpOrHttps };

struct Request {
    std::string url;
    Method method = Method::Get;
    Protocols protocols = Protocols::Https;
    // Sent in this order as "name: value"; a header with an empty value is one that libcurl
    // would add by itself ("Expect", "Content-Type") and is then not sent at all.
    std::vector<std::pair<std::string, std::string>> headers;
    // Sent with its length known; the caller keeps it alive for the request. A GET with a
    // body sends it too.
    std::optional<std::string_view> body;
    // Empty: no User-Agent header unless one of `headers` is.
    std::string user_agent;
    // Redirects followed at most; none are followed at 0.
    long max_redirects = 0;
    // A status of 400 or more ends the request as HttpError before any body is received.
    bool fail_on_http_error = false;
    // Trusted roots in place of the system's certificate store.
    std::optional<std::filesystem::path> ca_file;
    // The whole request, connecting included; none at zero, and at least a millisecond else.
    std::chrono::nanoseconds total_timeout{};
    // Connecting alone; libcurl's own at zero.
    std::chrono::seconds connect_timeout{};
    // A transfer slower than `low_speed_bytes` a second for `low_speed_time` ends as TimedOut;
    // off at zero.
    long low_speed_bytes = 0;
    std::chrono::seconds low_speed_time{};
    // The receive buffer; libcurl's own at zero.
    size_t buffer_bytes = 0;

    // Each header line of every answer along the redirects, line break included; false stops
    // the request.
    std::function<bool(std::string_view line)> on_header;
    // Each piece of the body as it arrives; false stops the request. Without it the body is
    // dropped.
    std::function<bool(std::string_view piece)> on_body;
    // Asked about once a second and whenever data moves, also while the peer sends nothing;
    // true stops the request.
    std::function<bool()> should_stop;
};

// How a request ended.
enum class Ending {
    Complete,    // the whole answer was received
    NotStarted,  // no client could be made
    Stopped,     // one of the request's own callbacks stopped it
    TimedOut,    // a time-out or the low-speed limit ended it
    HttpError,   // fail_on_http_error, and the status was 400 or more
    Cut,         // the answer broke off before its end
    Failed,      // anything else: no connection, an untrusted certificate, a refused redirect…
};

struct Outcome {
    Ending ending = Ending::Failed;
    // The last answer's status; 0 when none came.
    long status = 0;
    // libcurl's sentence for the failure; empty when Complete.
    std::string error;

    bool complete() const { return ending == Ending::Complete; }
};

// Makes the request on the caller's thread and waits for its end.
Outcome perform(const Request& request);

}  // namespace base::http
