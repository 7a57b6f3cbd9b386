// Records the display under the pointer through the capture worker's commands, the way the
// window does, and prints what came of it as one JSON line, with this process's CPU time.
//
//   capture_bench FOLDER SECONDS [FPS] [--microphone]

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "capture/worker.hpp"

using namespace vesperlark::capture;
using namespace std::chrono_literals;

namespace {

std::optional<CaptureEvent> wait_event(const CaptureHandle& handle) {
    for (int i = 0; i < 6000; ++i) {
        if (auto event = poll_capture_event(handle)) return event;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return secs(usage.ru_utime) + secs(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: capture_bench FOLDER SECONDS [FPS] [--microphone]\n", stderr);
        return 2;
    }
    const double seconds = std::atof(argv[2]);
    const uint32_t fps = argc > 3 && argv[3][0] != '-' ? uint32_t(std::atoi(argv[3])) : 60;
    bool microphone = false;
    for (int i = 3; i < argc; ++i) microphone = microphone || std::strcmp(argv[i], "--microphone") == 0;

    CaptureHandle handle = spawn_capture_worker();
    send_start_request(handle, argv[1], {.source = CaptureTarget::display(), .fps = fps, .microphone = microphone});
    auto first = wait_event(handle);
    if (!first || first->kind != CaptureEvent::Kind::FirstFrame) {
        std::fprintf(stderr, "the recording did not start: %s\n", first ? first->error.c_str() : "no event");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    send_stop_request(handle);
    auto stopped = wait_event(handle);
    if (!stopped || stopped->kind != CaptureEvent::Kind::Stopped) {
        std::fprintf(stderr, "the recording failed: %s\n", stopped ? stopped->error.c_str() : "no event");
        return 1;
    }
    std::printf("{\"duration_secs\":%.6f,\"width\":%u,\"height\":%u,\"cpu_secs\":%.3f,\"frames\":%llu,"
                "\"frames_dropped\":%llu}\n",
                stopped->info->duration_secs, stopped->info->width, stopped->info->height, cpu_seconds(),
                static_cast<unsigned long long>(stopped->info->frames),
                static_cast<unsigned long long>(stopped->info->frames_dropped));
    return 0;
}
