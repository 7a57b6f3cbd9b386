/*
 * Guards one process-wide queue with one mutex: requests are taken out by swapping the whole
 * vector, and RequestInFlight counts those whose answer is still to be written. When the window
 * ends, answer_remaining_requests uses that count to know when it may stop. Reply closes its
 * channel on send, on destruction and when assigned over, so a waiting receiver is released in
 * each case.
 */
#include "app/shell/remote_request.hpp"

namespace vesperlark::shell {

std::atomic<bool> show_requested{false};

Reply& Reply::operator=(Reply&& other) noexcept {
    if (this != &other) {
        if (channel_) channel_->close();
        channel_ = std::move(other.channel_);
    }
    return *this;
}

Reply::~Reply() {
    if (channel_) channel_->close();
}

void Reply::send(RemoteReply result) {
    if (!channel_) return;
    channel_->send(std::move(result));
    channel_->close();
    // Dropping the channel makes answered() true and keeps the destructor from closing it again.
    channel_.reset();
}

PendingRequests& pending_requests() {
    // Never destroyed: connection threads may still append while the process exits.
    static auto* queue = new PendingRequests;
    return *queue;
}

std::vector<RemoteRequest> take_pending_requests() {
    auto& queue = pending_requests();
    std::lock_guard lock(queue.mutex);
    return std::exchange(queue.requests, {});
}

RequestInFlight::RequestInFlight() {
    auto& queue = pending_requests();
    std::lock_guard lock(queue.mutex);
    ++queue.unwritten;
}

RequestInFlight::~RequestInFlight() {
    auto& queue = pending_requests();
    std::lock_guard lock(queue.mutex);
    --queue.unwritten;
    // Wakes answer_remaining_requests, which may be waiting for the count to reach zero.
    queue.changed.notify_all();
}

void answer_remaining_requests(std::chrono::steady_clock::time_point deadline,
                               const std::function<void(RemoteRequest)>& answer) {
    auto& queue = pending_requests();
    std::unique_lock lock(queue.mutex);
    while (true) {
        if (!queue.requests.empty()) {
            std::vector<RemoteRequest> taken = std::exchange(queue.requests, {});
            // Released while answering, since connection threads need this mutex to queue requests
            // and to count their answers as written.
            lock.unlock();
            for (RemoteRequest& request : taken) answer(std::move(request));
            lock.lock();
            continue;
        }
        // An empty queue isn't enough to stop: answers already sent to a reply may not be written
        // yet.
        if (queue.unwritten == 0) return;
        if (!queue.changed.wait_until(lock, deadline, [&] { return !queue.requests.empty() || queue.unwritten == 0; }))
            return;
    }
}

}  // namespace vesperlark::shell
