#include "app/shell/kit_http.hpp"

#include <algorithm>

#include "base/blocking_pool.hpp"
#include "base/http.hpp"
#include "base/unicode.hpp"

namespace vesperlark::shell {
namespace {

// A header line is ours to write whole: a line break inside a name or value would add
// headers, or a second request, that nobody asked for.
bool one_line(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

}  // namespace

void run_kit_blocking(std::function<void()> job) { base::run_blocking(std::move(job)); }

std::optional<shellworks::HttpAnswer> perform_kit_request(const shellworks::KitHttpRequest& request) {
    if (!one_line(request.url) || !one_line(request.user_agent)) return std::nullopt;
    base::http::Request call{.url = request.url,
                             .method = request.method == shellworks::HttpMethod::Post ? base::http::Method::Post
                                                                                       : base::http::Method::Get,
                             .protocols = base::http::Protocols::HttpOrHttps,
                             .max_redirects = 10,
                             .ca_file = request.ca_file,
                             // Zero is no time-out to the client; the kit's zero means at once.
                             .total_timeout = std::max(request.timeout, std::chrono::nanoseconds(1))};
    call.headers.emplace_back("User-Agent", request.user_agent);
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || !one_line(name) || !one_line(value)) return std::nullopt;
        call.headers.emplace_back(std::string(name), value);
    }
    if (request.body) {
        call.headers.emplace_back("Content-Type", "application/json");
        call.body = *request.body;
    } else if (request.method == shellworks::HttpMethod::Post) {
        // Without a body no content type is sent; libcurl would name a form otherwise.
        call.headers.emplace_back("Content-Type", "");
    }
    std::string body;
    call.on_body = [&body](std::string_view piece) {
        body += piece;
        return true;
    };
    base::http::Outcome outcome = base::http::perform(call);
    if (!outcome.complete() || outcome.status < 0 || outcome.status > 65535) return std::nullopt;
    if (!base::is_valid_utf8(body)) return std::nullopt;
    return shellworks::HttpAnswer{.status = static_cast<uint16_t>(outcome.status), .body = std::move(body)};
}

shellworks::HttpPending kit_http_call(shellworks::KitHttpRequest request) {
    auto pending = base::make_channel<std::optional<shellworks::HttpAnswer>>();
    run_kit_blocking([pending, request = std::move(request)] { pending->send(perform_kit_request(request)); });
    return pending;
}

}  // namespace vesperlark::shell
