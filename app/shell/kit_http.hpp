#pragma once
// The HTTP function that the application lends the kit in its identity: every request of the
// kit (the update manifest, notices, the gateway's regions) is made here, on base's HTTP
// client, one request per job on the blocking pool, so that the UI thread never waits for
// the network.

#include <functional>

#include "shellworks/http_request.hpp"

namespace vesperlark::shell {

// Runs one blocking job for the kit on the process's blocking pool.
void run_kit_blocking(std::function<void()> job);

// Starts the request and gives back at once the pending answer: (status, body) when an answer
// was received and its body is UTF-8 text, nothing when the request can't be sent, fails,
// takes longer than its time-out, or its body is not text. No message, no state kept.
shellworks::HttpPending kit_http_call(shellworks::KitHttpRequest request);

// The same request, made on the caller's thread.
std::optional<shellworks::HttpAnswer> perform_kit_request(const shellworks::KitHttpRequest& request);

}  // namespace vesperlark::shell
