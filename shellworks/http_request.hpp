#pragma once
// One HTTP request of the kit, as the application's HTTP function receives it. The kit holds
// no HTTP client: the application performs the request on its blocking pool and sends the one
// answer back over the channel it handed out at once.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/channel.hpp"

namespace shellworks {

enum class HttpMethod { Get, Post };

struct KitHttpRequest {
    std::string url;
    std::string user_agent;
    std::vector<std::pair<std::string_view, std::string>> headers;
    std::optional<std::string> body;  // JSON, sent as application/json
    std::chrono::nanoseconds timeout{};
    HttpMethod method = HttpMethod::Get;
    // The trusted roots of the service the request goes to, in place of the system's store;
    // filled by the kit from its settings (trusted_roots_for).
    std::optional<std::filesystem::path> ca_file;
};

struct HttpAnswer {
    uint16_t status = 0;
    std::string body;
    bool operator==(const HttpAnswer&) const = default;
};

// Receives exactly one value: the answer, or nothing when no answer was received and read.
using HttpPending = base::ChannelPtr<std::optional<HttpAnswer>>;
using HttpCall = std::function<HttpPending(KitHttpRequest)>;

}  // namespace shellworks
