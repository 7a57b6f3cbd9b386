#pragma once
// An exclusive lock on a file shared by processes: flock(2) on a lock file, held while the
// value lives. flock has no time-out of its own, so a refused try is repeated after short
// sleeps until the wait runs out.

#include <chrono>
#include <filesystem>
#include <optional>

#include "base/result.hpp"

namespace platform {

class FileLock {
public:
    FileLock() = default;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();  // closing the descriptor lets the next holder in

private:
    friend base::Result<std::optional<FileLock>> lock_file(const std::filesystem::path&, std::chrono::milliseconds);
    friend base::Result<std::optional<FileLock>> try_lock_existing(const std::filesystem::path&);
    friend base::Result<FileLock> lock_file(const std::filesystem::path&);
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Opens the lock file (made 0600 when missing, never through a symbolic link) and locks it,
// waiting at most `wait` while another descriptor (another process, or another open of it in
// this one) holds it. The operating system's error when it can't be opened or locked; none
// when the wait ran out.
base::Result<std::optional<FileLock>> lock_file(const std::filesystem::path& path, std::chrono::milliseconds wait);

// The same, waiting as long as another holder keeps it: for a lock every holder keeps for one
// short operation, where giving up would have no better answer than waiting.
base::Result<FileLock> lock_file(const std::filesystem::path& path);

// The lock every writer of a take's file that others read (project.json, transcript.json) holds
// from its read to its rename: "{file}.lock" beside it, waited for at most `wait`. Fails with the
// operating system's error when the lock file can't be opened (a removed take folder), and with
// "another edit of this take held {file's name} for more than 5 s" (the wait in seconds) when
// the wait runs out.
base::Result<FileLock> lock_take_file(const std::filesystem::path& file, std::chrono::milliseconds wait);

// Locks a file that exists already, at once or not at all: none while another descriptor holds
// it. Nothing is created: a missing file fails with the operating system's error (ENOENT), so
// that a lock file removed by its holder is never made anew by someone looking at it.
base::Result<std::optional<FileLock>> try_lock_existing(const std::filesystem::path& path);

}  // namespace platform
