// Records the display under the pointer through the capture worker's commands, the way the
// window does, and prints what came of it as one JSON line, with this process's CPU time. On
// Wayland the screen is the one shared in the portal's dialog, or the one of --token's earlier
// choice; the line then carries the token for the next run.
//
//   capture_bench FOLDER SECONDS [FPS] [--microphone] [--token TOKEN]

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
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
        std::fputs("usage: capture_bench FOLDER SECONDS [FPS] [--microphone] [--token TOKEN]\n", stderr);
        return 2;
    }
    const double seconds = std::atof(argv[2]);
    const uint32_t fps = argc > 3 && argv[3][0] != '-' ? uint32_t(std::atoi(argv[3])) : 60;
    bool microphone = false;
    std::optional<std::string> token;
    for (int i = 3; i < argc; ++i) {
        microphone = microphone || std::strcmp(argv[i], "--microphone") == 0;
        if (std::strcmp(argv[i], "--token") == 0 && i + 1 < argc) token = argv[++i];
    }

    CaptureHandle handle = spawn_capture_worker();
    send_start_request(handle, argv[1],
                       {.source = CaptureTarget::display(), .fps = fps, .microphone = microphone, .screen_token = token});
    std::string chosen;
    auto first = wait_event(handle);
    // The portal's dialog (Wayland) comes first; nobody needs to see it said here.
    while (first && (first->kind == CaptureEvent::Kind::ChoosingScreen || first->kind == CaptureEvent::Kind::ScreenChosen)) {
        if (first->kind == CaptureEvent::Kind::ScreenChosen) chosen = first->token;
        first = wait_event(handle);
    }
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
                "\"frames_dropped\":%llu,\"token\":\"%s\"}\n",
                stopped->info->duration_secs, stopped->info->width, stopped->info->height, cpu_seconds(),
                static_cast<unsigned long long>(stopped->info->frames),
                static_cast<unsigned long long>(stopped->info->frames_dropped), chosen.c_str());
    return 0;
}
