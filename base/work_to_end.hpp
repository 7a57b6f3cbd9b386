#pragma once
// Work that the program ends, rather than abandons, when it is asked to quit (its window
// closed, SIGTERM, SIGINT or SIGHUP, its assistant gone): an export or a transcription, whose
// ffmpeg children and staged files must not outlive it. While it runs, such work holds a
// `WorkToEnd` naming its cancel flag; quitting sets every such flag and waits for the work to
// have cleaned up after itself.

#include <atomic>
#include <chrono>

namespace base {

class WorkToEnd {
public:
    // The flag is set at once when the program is already quitting.
    explicit WorkToEnd(std::atomic<bool>& cancel);
    ~WorkToEnd();
    WorkToEnd(const WorkToEnd&) = delete;
    WorkToEnd& operator=(const WorkToEnd&) = delete;

private:
    std::atomic<bool>& cancel_;
};

// Sets the cancel flag of all work running now and of all work started from now on.
void end_all_work();

// Whether work of that kind runs now.
bool work_running();

// Waits until no such work runs, at most for `limit`; whether none runs.
bool wait_for_work_to_end(std::chrono::milliseconds limit);

}  // namespace base
