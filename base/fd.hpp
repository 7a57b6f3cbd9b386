#pragma once
// An owned file descriptor: closed when it goes out of scope, moved but never copied, so a
// descriptor has exactly one owner and no early return leaks it.

#include <unistd.h>

#include <utility>

namespace base {

struct Fd {
    int fd = -1;

    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            close();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    ~Fd() { close(); }

    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd, -1); }
};

}  // namespace base
