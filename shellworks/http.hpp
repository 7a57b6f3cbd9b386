#pragma once
// The kit's requests to the maker's services. The kit holds no HTTP client: it fills a
// request record, User-Agent "{id}/{version} ({label})" included, and hands it to the
// http_call of the registered identity, which answers on its own time. Nothing here reports
// a failure: a request that can't be made, or fails, comes back as nothing.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shellworks/app_identity.hpp"
#include "shellworks/http_request.hpp"

namespace shellworks {

using HttpHeaders = std::vector<std::pair<std::string_view, std::string>>;

// The trusted roots for a request to `url`: the one setting of the service it goes to, so that
// every request to a service is checked alike. `gateway_ca_file` for the AI gateway (addresses
// under `gateway_url`); `update_ca_file` for the download site (under `download_url`) and for
// the update manifest wherever QUORVANE_UPDATE_URL puts it; none, meaning the system's store,
// for any other address.
std::optional<std::filesystem::path> trusted_roots_for(std::string_view url);

// "{id}/{version} ({label})".
std::string user_agent(const AppIdentity& app, std::string_view label);

// Starts one request through the registered application's http_call and gives back its
// pending answer at once. Before registration, or when the application lent no function,
// the pending answer already holds nothing and no request is made.
HttpPending start_http_get(std::string_view url, std::string_view label, HttpHeaders headers,
                           std::optional<std::string> body, std::chrono::nanoseconds timeout, HttpMethod method);

// What a labelled GET keeps of an answer: the body of a status from 200 to 299.
std::optional<std::string> success_body(std::optional<HttpAnswer> answer);

}  // namespace shellworks
