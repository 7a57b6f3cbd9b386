#pragma once
// The small socket and file pieces that the control channel's two sides share: descriptors,
// loopback connections with a time-out, whole writes, bounded line reads, the instance files.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vesperlark::shell {

// An owned file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset();

private:
    int fd_ = -1;
};

inline constexpr const char* lock_file_name = "instance.lock";
inline constexpr const char* port_file_name = "instance.port";
inline constexpr const char* token_file_name = "instance.token";

// The sentence for a data folder that base::check_private_folder refused for `reason`.
std::string unfit_folder_text(const std::filesystem::path& data_folder, std::string_view reason);

// An unsigned 16-bit decimal number between white space, with an optional leading "+".
std::optional<uint16_t> parse_port(std::string_view text);
std::optional<uint16_t> read_port_file(const std::filesystem::path& data_folder);
// The token file's text without surrounding white space (possibly empty).
std::optional<std::string> read_token_file(const std::filesystem::path& data_folder);

// Whether some process holds the lock on instance.lock. The probe takes a shared lock for an
// instant when nobody holds one; the guard allows for that by trying its own lock again.
bool instance_lock_held(const std::filesystem::path& data_folder);

// A TCP connection to 127.0.0.1:port, or the system's error; gives up after `timeout`.
base::Result<UniqueFd> connect_loopback(uint16_t port, std::chrono::milliseconds timeout);

// One whole write (a peer that went away never raises SIGPIPE).
base::Result<void> send_all(int fd, std::string_view data);

struct LineLimits {
    std::chrono::milliseconds per_read{2000};                 // each read waits at most this
    std::optional<std::chrono::milliseconds> whole_line;      // the line must be done within this
    std::optional<size_t> max_bytes;                          // longer lines are a failure
};

// Bytes up to and including the first line feed, or up to the end of the stream, read through
// an 8,192-byte buffer. A time-out, a read error or a line over the bound is a failure with the
// system's text.
base::Result<std::string> read_line(int fd, const LineLimits& limits);

}  // namespace vesperlark::shell
