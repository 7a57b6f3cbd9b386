/*
 * Opens a lock file, puts the descriptor into a `FileLock` at once and only then asks for the
 * lock, so that the returns after that point either hand the descriptor on or close it. One
 * descriptor thus has one owner from open to release. `lock_take_file` builds on the timed
 * `lock_file` and turns its "none" into an error for the caller.
 */
#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/file.hpp"

namespace platform {

// The source is left with -1, so its destructor closes nothing. Otherwise the descriptor would be
// closed twice, the second time perhaps after its number was given to another file.
FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        // A lock held until now is released first. Without this its descriptor would leak and the
        // lock would stay held.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// Never through a link: a planted one could make us create a file elsewhere.
int open_lock_file(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace

base::Result<FileLock> lock_file(const std::filesystem::path& path) {
    int fd = open_lock_file(path);
    if (fd < 0) return base::fail(base::os_error_text(errno));
    FileLock lock(fd);
    // A signal can interrupt the wait without anything being wrong, so EINTR starts it again.
    while (::flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return base::fail(base::os_error_text(errno));
    return lock;
}

base::Result<std::optional<FileLock>> lock_file(const std::filesystem::path& path, std::chrono::milliseconds wait) {
    int fd = open_lock_file(path);
    if (fd < 0) return base::fail(base::os_error_text(errno));
    FileLock lock(fd);
    // The holders this is made for keep it for milliseconds: sleeps from 1 ms growing to 20.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto pause = std::chrono::milliseconds(1);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return base::fail(base::os_error_text(errno));
        auto now = std::chrono::steady_clock::now();
        // Tested only after a refused try, so a wait of 0 still tries once. The sleep is cut to
        // the time left and followed by one more try: with 5 ms the sleeps are about 1, 2 and 2
        // ms.
        if (now >= deadline) return std::optional<FileLock>();
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    return std::optional<FileLock>(std::move(lock));
}

base::Result<std::optional<FileLock>> try_lock_existing(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return base::fail(base::os_error_text(errno));
    FileLock lock(fd);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return std::optional<FileLock>();
        return base::fail(base::os_error_text(errno));
    }
    return std::optional<FileLock>(std::move(lock));
}

base::Result<FileLock> lock_take_file(const std::filesystem::path& file, std::chrono::milliseconds wait) {
    std::filesystem::path lock_path = file;
    // `+=` extends the name itself: "project.json" becomes "project.json.lock". `/=` would look
    // for ".lock" inside it.
    lock_path += ".lock";
    std::optional<FileLock> lock = TRY(lock_file(lock_path, wait));
    if (!lock) {
        const double seconds = std::chrono::duration<double>(wait).count();
        // Rounded to a tenth of a second: 1250 ms reads as 1.3, 5000 ms as 5.
        return base::fail(fmt::format("another edit of this take held {} for more than {} s", file.filename().string(),
                                      std::round(seconds * 10) / 10));
    }
    return std::move(*lock);
}

}  // namespace platform
