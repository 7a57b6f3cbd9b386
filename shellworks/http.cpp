/*
 * Prepares the kit's HTTP requests and leaves the transfer to the registered application's
 * http_call. start_http_get combines the caller's values with a User-Agent made from the identity
 * and a certificate file chosen by address; success_body reduces the finished answer to a usable
 * body.
 */
#include "shellworks/http.hpp"

#include "shellworks/kit_settings.hpp"
#include "shellworks/update_check.hpp"

namespace shellworks {
namespace {

// `url` is `base` itself or an address below it (not merely one whose text begins the same,
// such as another port or a longer host name).
bool under(std::string_view url, std::string_view base) {
    // An empty base matches nothing, so a blank service address claims no request. For base "x/a",
    // both "x/a" and "x/a/b" pass, but "x/ab" doesn't.
    if (base.empty() || !url.starts_with(base)) return false;
    return url.size() == base.size() || url[base.size()] == '/';
}

}  // namespace

std::optional<std::filesystem::path> trusted_roots_for(std::string_view url) {
    KitSettings settings = kit_settings();
    // The first match wins and its setting is returned as it stands, so an address under both
    // services gets the gateway's file.
    if (under(url, settings.gateway_url)) return settings.gateway_ca_file;
    if (under(url, settings.download_url)) return settings.update_ca_file;
    if (auto manifest = manifest_address(); manifest && url == *manifest) return settings.update_ca_file;
    return std::nullopt;
}

std::string user_agent(const AppIdentity& app, std::string_view label) {
    std::string out;
    // The 4 covers the slash, the space and the two brackets.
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
        // Sent before the channel is returned, so the caller finds an empty answer waiting.
        nothing->send(std::nullopt);
        return nothing;
    }
    return app->http_call(KitHttpRequest{.url = std::string(url),
                                         .user_agent = user_agent(*app, label),
                                         .headers = std::move(headers),
                                         .body = std::move(body),
                                         .timeout = timeout,
                                         .method = method,
                                         .ca_file = trusted_roots_for(url)});
}

std::optional<std::string> success_body(std::optional<HttpAnswer> answer) {
    if (!answer || answer->status < 200 || answer->status > 299) return std::nullopt;
    return std::move(answer->body);
}

}  // namespace shellworks
