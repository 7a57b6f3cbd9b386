/*
 * Provides the socket and file steps beneath the control channel, with socket errors returned as
 * the system's text. A client checks instance_lock_held, reads the port and token files, then
 * passes connect_loopback's descriptor to send_all and read_line. UniqueFd owns the descriptors
 * opened here, while send_all and read_line only borrow theirs. send_all expects a blocking
 * socket, the mode in which connect_loopback hands it over.
 */
#include "app/shell/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/file.hpp"
#include "base/unicode.hpp"

namespace vesperlark::shell {

using namespace std::chrono;

namespace {
// A port or a token is a few dozen bytes.
constexpr size_t instance_file_limit = 4096;
}  // namespace

// Without the self check, reset would close the very descriptor being assigned. The source is left
// at -1, so just one object closes it.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void UniqueFd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string unfit_folder_text(const std::filesystem::path& data_folder, std::string_view reason) {
    return "The data folder " + data_folder.string() + " " + std::string(reason) +
           ", so assistants can't reach Vesperlark through it.";
}

std::optional<uint16_t> parse_port(std::string_view text) {
    text = base::trim(text);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        // Tested at every digit, so value never exceeds 655359 and can't overflow. "70000" fails
        // at its last zero, while " +8080" gives 8080.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

std::optional<uint16_t> read_port_file(const std::filesystem::path& data_folder) {
    auto text = base::read_regular_file(data_folder / port_file_name, instance_file_limit);
    if (!text) return std::nullopt;
    return parse_port(*text);
}

std::optional<std::string> read_token_file(const std::filesystem::path& data_folder) {
    auto text = base::read_regular_file(data_folder / token_file_name, instance_file_limit);
    if (!text) return std::nullopt;
    return std::string(base::trim(*text));
}

bool instance_lock_held(const std::filesystem::path& data_folder) {
    UniqueFd lock(::open((data_folder / lock_file_name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!lock) return false;
    // A shared lock is refused only while another open file holds an exclusive one, so getting it
    // means no window holds the lock, and two probes at once don't mislead each other.
    if (::flock(lock.get(), LOCK_SH | LOCK_NB) == 0) {
        ::flock(lock.get(), LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

base::Result<UniqueFd> connect_loopback(uint16_t port, milliseconds timeout) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return base::fail(base::os_error_text(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) return base::fail(base::os_error_text(errno));
        pollfd p{fd.get(), POLLOUT, 0};
        int n;
        do n = ::poll(&p, 1, static_cast<int>(timeout.count()));
        while (n < 0 && errno == EINTR);
        if (n == 0) return base::fail(base::os_error_text(ETIMEDOUT));
        if (n < 0) return base::fail(base::os_error_text(errno));
        // The socket turns writable when the attempt fails as well, so the real result has to be
        // fetched from SO_ERROR.
        int error = 0;
        socklen_t len = sizeof error;
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len);
        if (error != 0) return base::fail(base::os_error_text(error));
    }
    // Back to blocking mode: send_all would treat the EAGAIN of a full send buffer as a failure.
    int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

base::Result<void> send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::fail(base::os_error_text(errno));
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

base::Result<std::string> read_line(int fd, const LineLimits& limits) {
    auto start = steady_clock::now();
    std::string line;
    char buf[8192];
    while (true) {
        milliseconds wait = limits.per_read;
        if (limits.whole_line) {
            // With per_read 2000 ms and whole_line 5000 ms, a read that starts 4200 ms in waits at
            // most 800 ms, so a peer sending one byte at a time can't keep the line open for ever.
            auto left = duration_cast<milliseconds>(*limits.whole_line - (steady_clock::now() - start));
            if (left <= milliseconds(0)) return base::fail(base::os_error_text(ETIMEDOUT));
            wait = std::min(wait, left);
        }
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(wait.count(), INT32_MAX)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::fail(base::os_error_text(errno));
        }
        if (n == 0) return base::fail(base::os_error_text(ETIMEDOUT));
        ssize_t got = ::recv(fd, buf, sizeof buf, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return base::fail(base::os_error_text(errno));
        }
        // End of stream: what was read is returned without a line feed and may be empty, so
        // success alone doesn't prove a complete line.
        if (got == 0) return line;
        std::string_view chunk(buf, static_cast<size_t>(got));
        size_t end = chunk.find('\n');
        // Bytes after the line feed in the same chunk are discarded, so a peer must not send a
        // second line before this one has been read.
        if (end != std::string_view::npos) chunk = chunk.substr(0, end + 1);
        line.append(chunk);
        if (limits.max_bytes && line.size() > *limits.max_bytes) return base::fail(base::os_error_text(EMSGSIZE));
        if (end != std::string_view::npos) return line;
    }
}

}  // namespace vesperlark::shell
