#pragma once
// What the control channel hands to the window: the process-wide queue of pending requests,
// each with its single-use reply, and the process-wide "show" flag. Connection threads of the
// control-channel server append; whoever drives recording on the UI thread takes all at each
// tick and sends exactly one result on every request's reply.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "base/json_value.hpp"

namespace vesperlark::shell {

// The window's result for one request: a JSON value on success, else the refusal's text.
using RemoteReply = std::expected<base::json::Value, std::string>;

// The sending end of a request's single-use reply channel. Dropping it unanswered closes the
// channel, so the waiting connection answers its time-out text at once instead of waiting.
class Reply {
public:
    Reply() = default;
    explicit Reply(base::ChannelPtr<RemoteReply> channel) : channel_(std::move(channel)) {}
    Reply(Reply&&) noexcept = default;
    Reply& operator=(Reply&& other) noexcept;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply();

    // Sends the one result; later calls do nothing.
    void send(RemoteReply result);
    bool answered() const { return !channel_; }

private:
    base::ChannelPtr<RemoteReply> channel_;
};

struct RemoteOp {
    // Records the display under the pointer: the only capture source this system offers.
    struct Start {
        std::optional<std::string> microphone_device;  // always absent: the argument is refused
        std::optional<std::string> name;               // accepted by the take-name check
        std::chrono::seconds countdown{3};             // 0 to 10
        std::chrono::seconds max_duration{600};        // 1 to 7200
        base::json::Value source;                      // echoed back in answers
        bool microphone = true;
        std::optional<bool> system_audio;  // absent, or false
        bool operator==(const Start&) const = default;
    };
    struct Stop {
        std::optional<std::string> recording_id;
        bool operator==(const Stop&) const = default;
    };
    struct Cancel {
        std::optional<std::string> recording_id;
        bool operator==(const Cancel&) const = default;
    };
    struct Status {
        bool recording_allowed = false;  // allow_mcp_recording of the settings read for this request
        bool operator==(const Status&) const = default;
    };

    std::variant<Start, Stop, Cancel, Status> value;
};

struct RemoteRequest {
    Reply reply;
    std::string client;  // "MCP" unless the request named itself
    RemoteOp op;
};

struct PendingRequests {
    std::mutex mutex;
    std::condition_variable changed;  // a request queued, or an answer written
    std::vector<RemoteRequest> requests;
    size_t unwritten = 0;  // requests read whose answer isn't written yet
};

// The process-wide queue. Its lock is held only to append, to take all or to count.
PendingRequests& pending_requests();

// Takes every queued request out, oldest first.
std::vector<RemoteRequest> take_pending_requests();

// Counts one request of a connection, from its line read to its answer written.
class RequestInFlight {
public:
    RequestInFlight();
    ~RequestInFlight();
    RequestInFlight(const RequestInFlight&) = delete;
    RequestInFlight& operator=(const RequestInFlight&) = delete;
};

// For a window that ends: hands every queued request, and each that still comes, to `answer`
// until every request read has its answer written, or until `deadline`. `answer` must send
// its reply: one kept for later is never written.
void answer_remaining_requests(std::chrono::steady_clock::time_point deadline,
                               const std::function<void(RemoteRequest)>& answer);

// Set when a "show" line arrives; the window's watcher exchanges it for false.
extern std::atomic<bool> show_requested;

}  // namespace vesperlark::shell
