#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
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
