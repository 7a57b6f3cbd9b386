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

}  // namespace vesperlark::shell
