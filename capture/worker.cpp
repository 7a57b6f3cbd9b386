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
    uint64_t starts = 0;  // names each recording for the `Ended` it may send
    auto stop_running = [&](bool trim_end) {
        ActiveRecording recording = std::move(*running);
        running.reset();
        auto stopped = capture_stop(std::move(recording), trim_end);
        if (stopped) events->send(CaptureEvent::stopped(std::move(*stopped)));
        else
            events->send(CaptureEvent::failed(std::move(stopped.error().error), std::move(stopped.error().kept),
                                              stopped.error().never_started));
    };
    // Ends when every sender is gone; a recording still running is then released unfinished.
    while (auto command = commands->recv()) {
        switch (command->kind) {
            case CaptureCommand::Kind::Start: {
                if (running) break;
                const uint64_t number = ++starts;
                // A recording that can't write any more asks to be stopped at once, as a stop would.
                auto ended = [weak = std::weak_ptr(commands), number] {
                    if (auto c = weak.lock()) c->send(CaptureCommand::ended(number));
                };
                auto started = capture_start(std::move(command->folder), command->options, events, ended);
                if (started) running = std::move(*started);
                // A screen the person declined to share leaves nothing of the take behind.
                else
                    events->send(CaptureEvent::failed(started.error().message, std::nullopt,
                                                      started.error().kind == base::ErrorKind::Cancelled));
                break;
            }
            case CaptureCommand::Kind::Stop:
                if (running) stop_running(command->trim_end);
                break;
            case CaptureCommand::Kind::Ended:
                if (running && command->recording == starts) stop_running(false);
                break;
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
