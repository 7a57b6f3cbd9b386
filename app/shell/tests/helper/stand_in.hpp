/*
 * Neither function keeps state: one turns a proposed name into a trimmed copy or an error text,
 * the other turns a request into a JSON object whose keys depend on the operation its variant
 * holds. A test can therefore compare what it sent with what arrived, field by field.
 */
#pragma once
// Pieces shared by the tests and the stand-in window: a take-name check in place of the take
// library's, and the echo with which a stand-in drainer answers each queued request.

#include <string>
#include <string_view>
#include <variant>

#include "app/shell/remote_request.hpp"
#include "base/result.hpp"
#include "base/unicode.hpp"

namespace vesperlark::shell::testing {

inline base::Result<std::string> stand_in_check_take_name(std::string_view name) {
    std::string_view trimmed = base::trim(name);
    // The checks run on the trimmed text, so a name of blanks counts as empty and " .x" is refused
    // for its dot.
    if (trimmed.empty() || trimmed.starts_with('.'))
        return base::fail("the name is 1 to 100 characters and doesn't start with a dot");
    if (trimmed.find_first_of("/\\:*?\"<>|") != std::string_view::npos)
        return base::fail("the name can't have / \\ : * ? \" < > | in it");
    // One fixed name, matched with its exact case, gives the duplicate refusal without a take
    // having to exist.
    if (trimmed == "Taken") return base::fail("there is already a take named Taken");
    return std::string(trimmed);
}

// Everything the request carried, as one JSON object.
inline base::json::Value describe(const RemoteRequest& request) {
    using base::json::Value;
    Value out = Value::object();
    out["client"] = request.client;
    // The branch is chosen at compile time for each alternative. The last one takes whatever isn't
    // Start, Stop or Cancel, so a further alternative would land there and fail to build unless it
    // has recording_allowed.
    std::visit(
        [&](const auto& op) {
            using T = std::decay_t<decltype(op)>;
            // An absent string keeps its key, with a default-made value, so it can be told from an
            // empty string.
            auto optional = [](const std::optional<std::string>& s) { return s ? Value(*s) : Value(); };
            if constexpr (std::is_same_v<T, RemoteOp::Start>) {
                out["op"] = "start";
                out["name"] = optional(op.name);
                out["countdown"] = static_cast<int64_t>(op.countdown.count());
                out["max_duration"] = static_cast<int64_t>(op.max_duration.count());
                out["microphone"] = op.microphone;
                out["microphone_device"] = optional(op.microphone_device);
                out["source"] = op.source;
                out["system_audio"] = op.system_audio ? Value(*op.system_audio) : Value();
            } else if constexpr (std::is_same_v<T, RemoteOp::Stop>) {
                out["op"] = "stop";
                out["recording_id"] = optional(op.recording_id);
            } else if constexpr (std::is_same_v<T, RemoteOp::Cancel>) {
                out["op"] = "cancel";
                out["recording_id"] = optional(op.recording_id);
            } else {
                out["op"] = "status";
                out["recording_allowed"] = op.recording_allowed;
            }
        },
        request.op.value);
    return out;
}

}  // namespace vesperlark::shell::testing
