#pragma once
// The single-instance guard and the local control channel's server.
//
// The first window of a user takes an advisory lock (flock) on instance.lock in the data folder
// and serves one request per TCP connection on 127.0.0.1; it publishes a per-start token in
// instance.token (0600, written first) and the port in instance.port. A later start finds the
// lock taken and sends "show" with the token, then ends; an `mcp` process sends JSON requests
// with the token (see control_client.hpp).
//
// Lines on the wire:
//   show <token>\n                       wakes the window; never answered
//   {"args":{…},"client":"…","op":"…","token":"…"}\n
//                                        answered by one {"ok":…} or {"error":"…"} line
// Only this user's processes are served: the peer's socket is looked up in the kernel's socket
// diagnostics as soon as a connection is accepted, and another user's is closed at once,
// before it counts among the open connections or gets a thread. Every line must carry the
// token, compared in constant time, before anything is done for it; a line is bounded in length
// and must arrive whole within 2 s; open connections are bounded.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/shell/loopback.hpp"
#include "app/shell/remote_request.hpp"
#include "base/result.hpp"

namespace vesperlark::shell {

// Tests a take name given with a "start" request: the accepted (trimmed) name, or the refusal
// sentence. The take library provides it; the server only passes the sentence on.
using TakeNameCheck = std::function<base::Result<std::string>(std::string_view name)>;

enum class InstanceKind {
    Unguarded,   // no lock held and no control channel; the window runs anyway
    Guarded,     // this process holds the lock; the channel runs when its set-up succeeded
    ShownOther,  // another window holds the lock and was told to show itself: end now
};

class ControlChannel;

struct InstanceOutcome {
    InstanceKind kind = InstanceKind::Unguarded;
    UniqueFd lock;                            // the open instance.lock while Guarded
    std::unique_ptr<ControlChannel> channel;  // the running server, when there is one

    InstanceOutcome();
    InstanceOutcome(InstanceOutcome&&) noexcept;
    InstanceOutcome& operator=(InstanceOutcome&&) noexcept;
    // Stops the server's accept thread and releases the lock (the end of the window process).
    ~InstanceOutcome();

    bool serves_control_channel() const { return channel != nullptr; }
};

// Takes the guard in the data folder (made 0700 first). Called once by the window mode before
// its window opens. A data folder that isn't private to the user (base::check_private_folder)
// gets no lock and no channel: one sentence on standard error, and the window runs Unguarded.
InstanceOutcome start_single_instance(const std::filesystem::path& data_folder, TakeNameCheck check_take_name);

// The listener's port, or 0 without a channel.
uint16_t control_channel_port(const InstanceOutcome& outcome);

// Answers that callers and tests compare against.
inline constexpr std::string_view recording_off_text =
    "Recording from Claude or Codex is turned off in Vesperlark. Ask the person to turn it on: in "
    "Vesperlark's window, the MCP button at the top \u203a \u201cLet Claude or Codex record the screen\u201d. Or "
    "they can record from Vesperlark's window or its icon in the notification area themselves.";
inline constexpr std::string_view no_answer_text = "Vesperlark didn't answer in time.";

// The most connections served at once; further ones are closed unserved.
inline constexpr int max_open_connections = 64;
// The longest request line accepted (the client's lines are a few hundred bytes).
inline constexpr size_t max_request_line = 65536;

}  // namespace vesperlark::shell
