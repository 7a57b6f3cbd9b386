#pragma once
// A multi-producer channel between threads. Receivers see values in the order they were sent;
// after close() sends are dropped and receivers drain what is left, then get nothing.
// A waker, when set, is called after every send and on close, on the sending thread and
// outside the lock: an event loop uses it to look at the channel without blocking on it.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace base {

template <class T>
class Channel {
public:
    void send(T value) {
        std::function<void()> waker;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            queue_.push_back(std::move(value));
            waker = waker_;
        }
        ready_.notify_one();
        if (waker) waker();
    }

    std::optional<T> recv() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty() || closed_; });
        return pop_locked();
    }

    std::optional<T> try_recv() {
        std::lock_guard lock(mutex_);
        return pop_locked();
    }

    template <class Rep, class Period>
    std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, timeout, [&] { return !queue_.empty() || closed_; });
        return pop_locked();
    }

    void close() {
        std::function<void()> waker;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            waker = waker_;
        }
        ready_.notify_all();
        if (waker) waker();
    }

    // Replaces the waker (nullptr: none).
    void set_waker(std::function<void()> waker) {
        std::lock_guard lock(mutex_);
        waker_ = std::move(waker);
    }

    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    std::optional<T> pop_locked() {
        if (queue_.empty()) return std::nullopt;
        T value = std::move(queue_.front());
        queue_.pop_front();
        return value;
    }

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> queue_;
    bool closed_ = false;
    std::function<void()> waker_;
};

template <class T>
using ChannelPtr = std::shared_ptr<Channel<T>>;

template <class T>
ChannelPtr<T> make_channel() {
    return std::make_shared<Channel<T>>();
}

// A sending end that can be copied freely: the channel is closed when the last copy is gone,
// so a receiver blocked in recv() learns that nobody will send any more.
template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(ChannelPtr<T> channel) : link_(std::make_shared<Link>(std::move(channel))) {}

    void send(T value) const {
        if (link_) link_->channel->send(std::move(value));
    }

private:
    struct Link {
        explicit Link(ChannelPtr<T> c) : channel(std::move(c)) {}
        ~Link() { channel->close(); }
        Link(const Link&) = delete;
        Link& operator=(const Link&) = delete;
        ChannelPtr<T> channel;
    };
    std::shared_ptr<Link> link_;
};

}  // namespace base
