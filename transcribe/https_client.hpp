#pragma once
// The HTTPS client of the gateway requests, on base's HTTP client: certificates verified
// against the system's store (or the gateway setting's own roots), HTTPS only and no
// redirects. The request's headers and body are sent as given; nothing is logged.
//
// A request never waits for ever: a gateway that accepts the connection and then sends
// nothing ends it once the stall limit has passed (several minutes: a slow gateway that still
// works is waited for), and a cancel flag, looked at about once a second while it runs,
// abandons it with the Cancelled error.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace vesperlark::transcribe {

// Fewer than `bytes_per_second` moved, either way, for `time` on end: the transfer has stalled.
struct StallLimit {
    long bytes_per_second = 1;
    std::chrono::seconds time{600};
};

// The failure of a request that stalled: "nothing came from it for 10 minutes", or for the
// limit's own seconds when shorter than a minute. The callers put the service's name in front.
std::string stalled_text(const StallLimit& stall);

// What a person reads when the request to `service` failed with `error`: "{service} stopped
// answering: nothing came from it for 10 minutes." for a stall, else "{service} is unreachable: …".
std::string unreachable_sentence(std::string_view service, std::string_view error);

struct HttpsPost {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
    std::string_view body;
    size_t max_answer_bytes = 0;  // a longer answer body counts as unreadable
    std::optional<std::filesystem::path> ca_file;
    StallLimit stall;
    const std::atomic<bool>* cancel = nullptr;  // none: the request can't be cancelled
};

struct HttpsAnswer {
    uint16_t status = 0;
    // None when the body could not be read, was longer than allowed or isn't UTF-8 text.
    std::optional<std::string> body;
};

// Any answer, whatever its status; an error (the client's own text) only when none came, and
// the Cancelled error when the cancel flag was found set before the answer was whole.
base::Result<HttpsAnswer> https_post(const HttpsPost& request);

// One request to the AI gateway, as every one is made: posted to `path` under the gateway's
// address (the kit's settings, with their trusted roots) with the credential, the body's type,
// the application's name and the task, in that order.
struct GatewayPost {
    std::string_view path;  // "/v1/chat/completions"
    std::string_view task;  // "transcribe", "text"
    std::string_view credential;
    std::string content_type;
    std::string_view body;
    size_t max_answer_bytes = 0;
    StallLimit stall;
    const std::atomic<bool>* cancel = nullptr;
};

// Any answer, whatever its status; when none came, "zephra is unreachable: " and why, and the
// Cancelled error as it is.
base::Result<HttpsAnswer> gateway_post(const GatewayPost& request);

}  // namespace vesperlark::transcribe
