#pragma once
// Shared by the shell's tests: a private home per test, a stand-in drainer of the request
// queue, a raw client of the control channel, and the stand-in window program.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/loopback.hpp"
#include "app/shell/remote_request.hpp"
#include "app/shell/tests/helper/stand_in.hpp"
#include "appdata/tests/temp_home.hpp"
#include "base/process.hpp"

namespace vesperlark::shell::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using appdata::testing::TempHome;

// Answers queued requests in place of the recording driver: by default with an echo of what
// each carried; `keep` holds requests unanswered until the test lets them go.
class StandInDrainer {
public:
    using Handler = std::function<void(RemoteRequest&)>;
    explicit StandInDrainer(Handler handler = {}) : handler_(std::move(handler)) {
        (void)take_pending_requests();
        thread_ = std::thread([this] {
            while (!stop_) {
                for (RemoteRequest& request : take_pending_requests()) {
                    ++seen_;
                    if (handler_) handler_(request);
                    else request.reply.send(describe(request));
                    if (!request.reply.answered()) {
                        std::lock_guard lock(mutex_);
                        kept_.push_back(std::move(request));
                    }
                }
                std::this_thread::sleep_for(5ms);
            }
        });
    }
    ~StandInDrainer() {
        stop_ = true;
        thread_.join();
    }
    int seen() const { return seen_; }
    size_t kept() {
        std::lock_guard lock(mutex_);
        return kept_.size();
    }
    void answer_kept(const RemoteReply& reply) {
        std::lock_guard lock(mutex_);
        for (auto& r : kept_) r.reply.send(reply);
        kept_.clear();
    }

private:
    Handler handler_;
    std::atomic<bool> stop_{false};
    std::atomic<int> seen_{0};
    std::mutex mutex_;
    std::vector<RemoteRequest> kept_;
    std::thread thread_;
};

// A TCP listener of the test's own on a loopback port.
struct Listener {
    UniqueFd fd;
    uint16_t port = 0;
    Listener() {
        fd = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(fd.get(), 8), 0);
        socklen_t len = sizeof addr;
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    // Whether a connection is waiting to be accepted, looking for a moment.
    bool has_pending_connection() {
        pollfd p{fd.get(), POLLIN, 0};
        return ::poll(&p, 1, 200) > 0;
    }
};

// Everything the peer writes until it closes (empty when it closed without answer).
inline std::string read_to_end(int fd) {
    std::string out;
    char buf[4096];
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0) return out + "<still open>";
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return out;
        out.append(buf, static_cast<size_t>(n));
    }
}

// Sends the bytes and returns what the server wrote until it closed the connection. A server
// that closes early may refuse the rest of a long send; `must_send` false allows that.
inline std::string raw_exchange(uint16_t port, std::string_view bytes, bool must_send = true) {
    auto connection = connect_loopback(port, 2s);
    EXPECT_TRUE(connection.has_value());
    if (!connection) return "<no connection>";
    if (!bytes.empty()) {
        auto sent = send_all(connection->get(), bytes);
        if (must_send) {
            EXPECT_TRUE(sent.has_value());
        }
    }
    return read_to_end(connection->get());
}

// One line from a descriptor, without its line feed; none at the end or after `wait`.
inline std::optional<std::string> read_output_line(int fd, std::chrono::milliseconds wait = 20s) {
    std::string line;
    auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n <= 0) return std::nullopt;
        if (c == '\n') return line;
        line.push_back(c);
    }
    return std::nullopt;
}

// The stand-in window program, started like the window, its standard output piped to us.
inline base::Process start_helper(const TempHome& home, std::vector<std::pair<std::string, std::string>> env = {}) {
    env.emplace_back("XDG_DATA_HOME", home.data_home.string());
    auto process = base::Process::spawn(
        {.program = INSTANCE_HELPER, .output = base::Stdio::Pipe, .errors = base::Stdio::Inherit, .environment = env});
    EXPECT_TRUE(process.has_value());
    return std::move(*process);
}

}  // namespace vesperlark::shell::testing
