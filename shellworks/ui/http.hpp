#pragma once
// The kit's requests as tasks await them: the network work runs inside the application's
// http_call on its blocking pool, so the UI thread never waits for it.

#include <chrono>
#include <optional>
#include <string>

#include "shellworks/http.hpp"
#include "ui/task.hpp"

namespace shellworks::views {

// One request through the registered identity's http_call, with the User-Agent
// "{id}/{version} ({label})": its answer whatever the status, or nothing (no registration, or
// a failed request). Dropping the awaiting task drops the answer.
ui::Async<std::optional<HttpAnswer>> http_get(std::string url, std::string label, HttpHeaders headers,
                                                std::optional<std::string> body, std::chrono::nanoseconds timeout,
                                                HttpMethod method);

// A GET without headers or body: the body of an answer with a status from 200 to 299, else
// nothing.
ui::Async<std::optional<std::string>> http_get_labelled(std::string url, std::string label,
                                                          std::chrono::nanoseconds timeout);

}  // namespace shellworks::views
