/*
 * Keeps one process-wide list of cancel flags under a mutex. A WorkToEnd adds its flag on
 * construction, and removes it and wakes waiters on destruction. Quitting is never reset, so work
 * started later is cancelled at once.
 */
#include "base/work_to_end.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace base {
namespace {

struct Running {
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<std::atomic<bool>*> flags;
    bool quitting = false;
};

// Never destroyed: work on a detached thread may still end while the program exits.
Running& running() {
    static Running* r = new Running;
    return *r;
}

}  // namespace

WorkToEnd::WorkToEnd(std::atomic<bool>& cancel) : cancel_(cancel) {
    Running& r = running();
    std::lock_guard lock(r.mutex);
    r.flags.push_back(&cancel_);
    // Under the lock end_all_work takes, a flag is either listed before its loop or sees quitting
    // here, so none is missed.
    if (r.quitting) cancel_.store(true);
}

WorkToEnd::~WorkToEnd() {
    Running& r = running();
    {
        std::lock_guard lock(r.mutex);
        // Erases one entry, so two holders of one flag count as two.
        r.flags.erase(std::find(r.flags.begin(), r.flags.end(), &cancel_));
    }
    r.ended.notify_all();
}

void end_all_work() {
    Running& r = running();
    std::lock_guard lock(r.mutex);
    r.quitting = true;
    for (std::atomic<bool>* flag : r.flags) flag->store(true);
}

bool work_running() {
    Running& r = running();
    std::lock_guard lock(r.mutex);
    return !r.flags.empty();
}

bool wait_for_work_to_end(std::chrono::milliseconds limit) {
    Running& r = running();
    std::unique_lock lock(r.mutex);
    return r.ended.wait_for(lock, limit, [&] { return r.flags.empty(); });
}

}  // namespace base
