#pragma once
// On Wayland an ordinary program can't read the screen itself: the desktop's screen-cast portal
// asks the person which monitor to share (once; a restore token spares the dialog later) and
// hands over a PipeWire stream of it, with the pointer's position as metadata of its buffers.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace platform {

// Whether the session's screen belongs to a Wayland compositor (XDG_SESSION_TYPE is "wayland",
// or WAYLAND_DISPLAY is set) rather than to an X server.
bool wayland_session();

// What a start ends with when the person closes the system's dialog without sharing a screen.
inline constexpr std::string_view screen_choice_cancelled_text =
    "Nothing was recorded: no screen was chosen in the system's dialog.";

struct ScreenCastRequest {
    // The token of an earlier choice; the portal then shares the same monitor without asking.
    std::optional<std::string> restore_token;
    // Called, on the caller's thread, just before the portal may show its dialog.
    std::function<void()> asking;
};

class ScreenCast {
public:
    // Opens a portal session for one monitor and starts it; blocks until the portal answered,
    // which with a dialog is when the person did. A cancelled dialog fails with the
    // `Cancelled` kind and `screen_choice_cancelled_text`.
    static base::Result<std::shared_ptr<ScreenCast>> open(const ScreenCastRequest& request);

    ScreenCast(const ScreenCast&) = delete;
    ScreenCast& operator=(const ScreenCast&) = delete;
    ~ScreenCast();  // closes the portal session, which ends the stream

    // A new connection to the session's PipeWire remote, for `pw_context_connect_fd`; the caller
    // owns the descriptor. Each reader of the stream needs one of its own.
    base::Result<int> open_remote() const;

    uint32_t node = 0;   // the stream's PipeWire node
    int32_t width = 0;   // the monitor's size as the portal reports it; 0 when it doesn't
    int32_t height = 0;
    bool cursor_metadata = false;  // the pointer comes as metadata; otherwise it is drawn in
    std::optional<std::string> restore_token;  // to keep for the next start

    struct Impl;

private:
    explicit ScreenCast(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
