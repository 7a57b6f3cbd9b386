#pragma once
// Waiting in a test for what another thread, process or main loop makes true: the condition is
// asked again and again until it holds. The limit only ends a broken run; it is long because a
// machine whose cores are all busy is slow, not wrong.

#include <chrono>
#include <functional>
#include <thread>

namespace base::testing {

// How long a condition is waited for unless a test says otherwise.
inline constexpr std::chrono::milliseconds patience = std::chrono::seconds(60);

// Asks `holds` until it is true, calling `pass` between two asks (a turn of a main loop, or a
// short sleep); false when it still doesn't hold once `limit` has passed. The last ask comes
// after the last `pass`.
inline bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds limit,
                       const std::function<void()>& pass) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pass();
    }
    return true;
}

// The same, looking again every few milliseconds.
inline bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds limit = patience) {
    return eventually(holds, limit, [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
}

}  // namespace base::testing
