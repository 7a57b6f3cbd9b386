#pragma once
// The lock every writer of a take's project.json holds from its read to its rename: an
// exclusive flock on "project.json.lock" beside it. Two assistants editing one take, or an
// assistant and the window, then take turns, and no edit is written over by one that read
// the file before it landed. Readers don't take it: the file is always replaced whole.

#include <chrono>
#include <filesystem>

#include "base/result.hpp"
#include "platform/file_lock.hpp"

namespace vesperlark::store {

// Long enough for any edit the other writer makes under it (a read, a few changes, a write);
// short enough that someone waiting is told rather than left hanging.
inline constexpr std::chrono::milliseconds project_lock_wait{5000};

using ProjectLock = platform::FileLock;

// "project.json.lock" beside the given project.json.
std::filesystem::path project_lock_path(const std::filesystem::path& project_json);

// Takes the lock of the given project.json, waiting at most `wait` for another writer to let
// go. Fails with the operating system's error when the lock file can't be opened (a removed
// take folder, say), and with "another edit of this take held project.json for more than 5 s"
// (the wait in seconds) when the wait runs out; either way nothing was written.
base::Result<ProjectLock> lock_project(const std::filesystem::path& project_json,
                                       std::chrono::milliseconds wait = project_lock_wait);

}  // namespace vesperlark::store
