#include "shellworks/http.hpp"

namespace shellworks {

std::string user_agent(const AppIdentity& app, std::string_view label) {
    std::string out;
    out.reserve(app.id.size() + app.version.size() + label.size() + 4);
    out += app.id;
    out += '/';
    out += app.version;
    out += " (";
    out += label;
    out += ')';
    return out;
}

HttpPending start_http_get(std::string_view url, std::string_view label, HttpHeaders headers,
                           std::optional<std::string> body, std::chrono::nanoseconds timeout, HttpMethod method) {
    const AppIdentity* app = registered_app();
    if (!app || !app->http_call) {
        auto nothing = base::make_channel<std::optional<HttpAnswer>>();
        nothing->send(std::nullopt);
        return nothing;
    }
    return app->http_call(KitHttpRequest{.url = std::string(url),
                                         .user_agent = user_agent(*app, label),
                                         .headers = std::move(headers),
                                         .body = std::move(body),
                                         .timeout = timeout,
                                         .method = method});
}

std::optional<std::string> success_body(std::optional<HttpAnswer> answer) {
    if (!answer || answer->status < 200 || answer->status > 299) return std::nullopt;
    return std::move(answer->body);
}

}  // namespace shellworks
