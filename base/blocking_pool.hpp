#pragma once
// The process's pool for blocking work (HTTP calls, file copies, measuring): jobs run on a
// few worker threads, more are added while all are busy, up to a bound.

#include <functional>

namespace base {

void run_blocking(std::function<void()> job);

}  // namespace base
