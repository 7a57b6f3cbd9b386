#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/blocking_pool.hpp"

using namespace std::chrono_literals;

// Jobs that block until all of them run at once: none may wait behind another while the
// pool can still grow, however the submissions and the workers' start-up interleave.
TEST(BlockingPool, EveryJobStartsWhileTheOthersBlock) {
    for (int round = 0; round < 20; ++round) {
        const int jobs = 2 + round * 3;  // more each round than the workers left idle by the last
        std::mutex mutex;
        std::condition_variable changed;
        int started = 0;
        bool release = false;
        int finished = 0;
        for (int i = 0; i < jobs; ++i)
            base::run_blocking([&] {
                std::unique_lock lock(mutex);
                ++started;
                changed.notify_all();
                changed.wait(lock, [&] { return release; });
                ++finished;
                changed.notify_all();
            });
        std::unique_lock lock(mutex);
        bool all = changed.wait_for(lock, 20s, [&] { return started == jobs; });
        release = true;
        changed.notify_all();
        changed.wait(lock, [&] { return finished == started; });
        if (!all) {
            // Let the queued ones run out before the locals go away.
            changed.wait(lock, [&] { return finished == jobs; });
        }
        ASSERT_TRUE(all) << "round " << round << ": only " << started << " of " << jobs << " jobs started";
    }
}

// The wait at exit returns once the pool is idle: after a job running then and after one it
// queued while it ran, each with its captures gone (they may hold what the waiter destroys).
TEST(BlockingPool, TheWaitForJobsEndsOnlyWhenNoJobRunsOrWaits) {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool release = false;
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> watch = captured;
    std::atomic<bool> second_done = false;
    base::run_blocking([&, captured = std::move(captured)] {
        std::unique_lock lock(mutex);
        started = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        base::run_blocking([&] { second_done = true; });
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return started; });
    }
    EXPECT_FALSE(base::wait_for_blocking_jobs(0ms)) << "a job runs";
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    ASSERT_TRUE(base::wait_for_blocking_jobs(60s));
    EXPECT_TRUE(second_done.load());
    EXPECT_TRUE(watch.expired());
}
