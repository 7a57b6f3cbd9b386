#pragma once
// The process's pool for blocking work (HTTP calls, file copies, measuring): jobs run on a
// few worker threads, more are added while all are busy, up to a bound.

#include <chrono>
#include <functional>

namespace base {

void run_blocking(std::function<void()> job);

// Waits until no job is queued or running, at most for `limit`; whether the pool is idle.
// The program waits on it before it returns from main: the workers are detached, and a job
// still running then (a save, a listing of the shared library) would be cut off halfway while
// the exit destroys the statics it uses.
bool wait_for_blocking_jobs(std::chrono::milliseconds limit);

}  // namespace base
