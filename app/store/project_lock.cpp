#include "app/store/project_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/file.hpp"

namespace fs = std::filesystem;

namespace vesperlark::store {

ProjectLock::ProjectLock(ProjectLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ProjectLock& ProjectLock::operator=(ProjectLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

ProjectLock::~ProjectLock() {
    if (fd_ >= 0) ::close(fd_);
}

fs::path project_lock_path(const fs::path& project_json) {
    fs::path lock = project_json;
    lock += ".lock";
    return lock;
}

base::Result<ProjectLock> lock_project(const fs::path& project_json, std::chrono::milliseconds wait) {
    // Never through a link: a planted one could make us create a file elsewhere.
    int fd = ::open(project_lock_path(project_json).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return base::fail(base::os_error_text(errno));
    ProjectLock lock(fd);
    // flock has no time-out of its own, so a refused try is repeated after a short sleep,
    // growing to 20 ms: the other writer holds it for milliseconds.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto pause = std::chrono::milliseconds(1);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return base::fail(base::os_error_text(errno));
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            double seconds = std::chrono::duration<double>(wait).count();
            return base::fail(fmt::format("another edit of this take held project.json for more than {} s",
                                          std::round(seconds * 10) / 10));
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    return lock;
}

}  // namespace vesperlark::store
