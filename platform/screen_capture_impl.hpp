#pragma once
// What a capture's thread shares with its control, whichever way the picture is read.

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/screen_capture.hpp"

namespace platform {

struct ScreenCapture::Impl {
    virtual ~Impl() = default;

    std::mutex handler_lock;
    std::unique_ptr<FrameHandler> handler;

    std::mutex state_lock;
    std::condition_variable wake;
    bool stop_asked = false;
    std::optional<base::Error> error;  // what ended the capture early
    std::optional<Clock::time_point> sharing_ended;  // when the stream's source went away
    std::thread thread;
    bool joined = false;
    // Wakes a thread that waits on something else than `wake` once the stop was asked.
    std::function<void()> interrupt;

    // Makes the frame handler and puts it in place; a failure is told to the starter, and the
    // capture's thread then ends.
    bool install_handler(const MakeFrameHandler& make_handler, std::promise<base::Result<void>>& started) {
        auto made = make_handler();
        if (!made) {
            started.set_value(std::unexpected(made.error()));
            return false;
        }
        std::lock_guard lock(handler_lock);
        handler = std::move(*made);
        return true;
    }
};

}  // namespace platform
