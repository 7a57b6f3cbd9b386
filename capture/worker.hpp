#pragma once
// The capture worker: one thread that owns the running recording. Callers put commands in and
// poll events out; commands have no replies.

#include <optional>
#include <utility>

#include "base/channel.hpp"
#include "capture/commands.hpp"

namespace vesperlark::capture {

struct CaptureHandle {
    base::Sender<CaptureCommand> commands;
    base::ChannelPtr<CaptureEvent> events;
};

// Starts the worker thread. The thread ends once every copy of the handle is gone.
CaptureHandle spawn_capture_worker();

void send_start_request(const CaptureHandle& handle, std::filesystem::path folder, CaptureOptions options);
void send_stop_request(const CaptureHandle& handle);
void send_stop_request_trimmed(const CaptureHandle& handle);

// The next event, if one waits; never blocks.
std::optional<CaptureEvent> poll_capture_event(const CaptureHandle& handle);

// The pointer's screen position in pixels; empty when it can't be read.
std::optional<std::pair<double, double>> cursor_position();

}  // namespace vesperlark::capture
