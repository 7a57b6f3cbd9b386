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
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    int threads_ = 0;
    int idle_ = 0;
};

}  // namespace

void run_blocking(std::function<void()> job) {
    static Pool* pool = new Pool();  // never destroyed: detached workers may outlive main
    pool->submit(std::move(job));
}

}  // namespace base
