#include "capture/worker.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "capture/encoding.hpp"
#include "platform/pointer.hpp"

namespace vesperlark::capture {

namespace {

void run_worker(base::ChannelPtr<CaptureCommand> commands, base::ChannelPtr<CaptureEvent> events) {
    std::optional<ActiveRecording> running;
    // Ends when every sender is gone; a recording still running is then released unfinished.
    while (auto command = commands->recv()) {
        if (command->kind == CaptureCommand::Kind::Start) {
            if (running) continue;
            auto started = capture_start(std::move(command->folder), command->options, events);
            if (started) running = std::move(*started);
            else events->send(CaptureEvent::failed(started.error().message));
        } else {
            if (!running) continue;
            ActiveRecording recording = std::move(*running);
            running.reset();
            auto stopped = capture_stop(std::move(recording), command->trim_end);
            events->send(stopped ? CaptureEvent::stopped(std::move(*stopped))
                                 : CaptureEvent::failed(stopped.error().message));
        }
    }
    // Nobody can send any more; whoever still polls sees no more events either.
    commands->close();
}

}  // namespace

CaptureHandle spawn_capture_worker() {
    auto commands = base::make_channel<CaptureCommand>();
    auto events = base::make_channel<CaptureEvent>();
    try {
        std::thread worker([commands, events] {
            // The system keeps 15 characters of a thread's name.
            pthread_setname_np(pthread_self(), std::string("vesperlark-capture").substr(0, 15).c_str());
            run_worker(commands, events);
        });
        worker.detach();
    } catch (const std::system_error&) {
        std::fputs("spawn capture thread\n", stderr);
        std::abort();
    }
    return {base::Sender<CaptureCommand>(commands), events};
}

void send_start_request(const CaptureHandle& handle, std::filesystem::path folder, CaptureOptions options) {
    handle.commands.send(CaptureCommand::start(std::move(folder), std::move(options)));
}

void send_stop_request(const CaptureHandle& handle) { handle.commands.send(CaptureCommand::stop(false)); }

void send_stop_request_trimmed(const CaptureHandle& handle) { handle.commands.send(CaptureCommand::stop(true)); }

std::optional<CaptureEvent> poll_capture_event(const CaptureHandle& handle) {
    if (!handle.events) return std::nullopt;
    return handle.events->try_recv();
}

std::optional<std::pair<double, double>> cursor_position() {
    auto position = platform::pointer_position();
    if (!position) return std::nullopt;
    return std::pair<double, double>{double(position->first), double(position->second)};
}

}  // namespace vesperlark::capture
