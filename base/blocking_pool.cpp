#include "base/blocking_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace base {
namespace {

class Pool {
public:
    void submit(std::function<void()> job) {
        std::unique_lock lock(mutex_);
        jobs_.push_back(std::move(job));
        // A new worker whenever the queue holds more jobs than there are idle workers to take
        // them: counting idle workers alone lets a job wait behind a long one while an idle
        // worker takes an earlier job.
        if (jobs_.size() > static_cast<size_t>(idle_) && threads_ < kMaxThreads) {
            ++threads_;
            std::thread([this] { work(); }).detach();
        }
        lock.unlock();
        ready_.notify_one();
    }

    bool wait_idle(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return idle_changed_.wait_for(lock, limit, [&] { return jobs_.empty() && running_ == 0; });
    }

private:
    static constexpr int kMaxThreads = 64;

    void work() {
        std::unique_lock lock(mutex_);
        while (true) {
            ++idle_;
            ready_.wait(lock, [&] { return !jobs_.empty(); });
            --idle_;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            ++running_;
            lock.unlock();
            job();
            // The job's captures go before it counts as done: they may hold what a waiter
            // is about to destroy.
            job = nullptr;
            lock.lock();
            if (--running_ == 0 && jobs_.empty()) idle_changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable idle_changed_;
    std::deque<std::function<void()>> jobs_;
    int threads_ = 0;
    int idle_ = 0;
    int running_ = 0;
};

Pool& pool() {
    static Pool* pool = new Pool();  // never destroyed: detached workers may outlive main
    return *pool;
}

}  // namespace

void run_blocking(std::function<void()> job) { pool().submit(std::move(job)); }

bool wait_for_blocking_jobs(std::chrono::milliseconds limit) { return pool().wait_idle(limit); }

}  // namespace base
