/*
 * Lets UI tasks await blocking requests: http_get starts the call and suspends on its pending
 * answer, and http_get_labelled builds on it, keeping the body of a successful one.
 */
#include "shellworks/ui/http.hpp"

namespace shellworks::views {

ui::Async<std::optional<HttpAnswer>> http_get(std::string url, std::string label, HttpHeaders headers,
                                                std::optional<std::string> body, std::chrono::nanoseconds timeout,
                                                HttpMethod method) {
    HttpPending pending = start_http_get(url, label, std::move(headers), std::move(body), timeout, method);
    std::optional<std::optional<HttpAnswer>> answer = co_await ui::recv(pending);
    // The outer optional is recv's own, the inner one the request's; an empty one at either level
    // reaches the caller as nothing.
    if (!answer) co_return std::nullopt;
    co_return std::move(*answer);
}

ui::Async<std::optional<std::string>> http_get_labelled(std::string url, std::string label,
                                                          std::chrono::nanoseconds timeout) {
    auto request = http_get(std::move(url), std::move(label), HttpHeaders{}, std::nullopt, timeout, HttpMethod::Get);
    std::optional<HttpAnswer> answer = co_await request;
    co_return success_body(std::move(answer));
}

}  // namespace shellworks::views
