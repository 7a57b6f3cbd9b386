#pragma once
// Capture of one display's picture on a thread of its own. The capture creates its frame
// handler on that thread, then hands it every frame as 8-bit BGRA, stamped with the moment it
// was taken for: ticks of the minimum interval, on the steady clock.
//
// On X11 the pointer is never part of the picture, there is no capture border to draw, and
// no window can be kept out of the picture. On Wayland the picture is the screen-cast portal's
// stream of the monitor the person chose; its frames come when the screen changes, stamped with
// the stream's own times, and the pointer comes beside them as positions (or, where the portal
// offers no metadata, drawn into the picture).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/result.hpp"
#include "platform/display.hpp"
#include "platform/screen_cast.hpp"

namespace platform {

using Clock = std::chrono::steady_clock;

struct ScreenFrame {
    const uint8_t* bgra = nullptr;  // valid only while the handler runs
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;  // bytes per row
    Clock::time_point time;  // when the picture was taken (its tick)
};

class FrameHandler {
public:
    virtual ~FrameHandler() = default;
    // An error ends the capture; stop() reports it.
    virtual base::Result<void> on_frame(const ScreenFrame& frame) = 0;
};

using MakeFrameHandler = std::function<base::Result<std::unique_ptr<FrameHandler>>()>;

struct ScreenCaptureSettings {
    DisplayRect display;
    bool draw_border = false;  // left to the system when true; X11 has none either way
    std::chrono::nanoseconds min_interval{1'000'000'000 / 60};
    // Wayland: the portal's stream is read instead of the X display.
    std::shared_ptr<ScreenCast> stream;
    // With a stream: every pointer position it reports, in its pixels, on the capture's thread.
    std::function<void(Clock::time_point, int32_t x, int32_t y)> on_pointer;
    // With a stream: called once, on the capture's thread, when the picture ends by itself (the
    // person stopped sharing the screen, or the stream failed); the capture then waits for
    // its stop.
    std::function<void()> on_end;
};

class ScreenCapture {
public:
    // Starts the capture thread and returns once it has created its handler; a failure there
    // (the display, the shared memory, the handler itself) is returned and nothing runs.
    static base::Result<ScreenCapture> start(const ScreenCaptureSettings& settings, MakeFrameHandler make_handler);

    ScreenCapture(ScreenCapture&&) noexcept;
    ScreenCapture& operator=(ScreenCapture&&) noexcept;
    ~ScreenCapture();  // stops the capture if it still runs

    // Ends the capture thread and waits for it; returns the error that ended it early, if any
    // (the handler's own among them). Later calls return the same outcome.
    base::Result<void> stop();
    // When the shared screen went away before the stop (the person stopped sharing it), if it
    // did: the picture ends there, like a stop's, with no error.
    std::optional<Clock::time_point> sharing_ended() const;
    // Whether the capture has ended by itself (an error, or the shared screen went away);
    // stop() then tells how.
    bool ended() const;

    // The handler stays reachable after the capture stopped. The lock is the one held while
    // the handler runs.
    std::unique_lock<std::mutex> lock_handler();
    FrameHandler* handler();

    struct Impl;

private:
    static base::Result<ScreenCapture> start_stream(const ScreenCaptureSettings& settings,
                                                    MakeFrameHandler make_handler);
    explicit ScreenCapture(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
