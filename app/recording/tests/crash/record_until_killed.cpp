// Records the display into the take folder given until it is killed: a recorder to kill at a
// chosen moment. Says "first frame" on its output when the first frame is in.
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "capture/worker.hpp"

using namespace vesperlark::capture;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    CaptureHandle handle = spawn_capture_worker();
    send_start_request(handle, argv[1], {.source = CaptureTarget::display(), .fps = 30, .microphone = false});
    while (true) {
        if (auto event = poll_capture_event(handle)) {
            if (event->kind == CaptureEvent::Kind::FirstFrame) {
                std::puts("first frame");
                std::fflush(stdout);
            } else if (event->kind == CaptureEvent::Kind::Failed) {
                std::printf("failed: %s\n", event->error.c_str());
                std::fflush(stdout);
                return 1;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
