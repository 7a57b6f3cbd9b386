#pragma once
// Inside the library module only: the lock that every read-merge-write of the folder holds, and
// the reads and writes made under it.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "platform/file_lock.hpp"
#include "shellworks/library/item.hpp"

namespace shellworks::library::detail {

// Held for one operation: the process-wide mutex (threads of this process) and the file lock
// on "<folder>.lock" beside the folder (other processes). Released when it goes, the file lock
// first.
class FolderLock {
public:
    FolderLock() = default;
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

private:
    friend base::Result<FolderLock> lock_folder(const std::filesystem::path& folder, bool create);
    std::unique_lock<std::mutex> guard_;
    std::optional<platform::FileLock> file_;
};

std::filesystem::path lock_file_path(const std::filesystem::path& folder);

// With `create` the folder is made first (the operation is going to write into it). Without,
// a folder whose parent is missing holds no item, so there is nothing to guard and the
// operation runs on (it will find nothing). Where no lock file may be made beside the folder
// (a parent we can't write into), only the mutex guards.
base::Result<FolderLock> lock_folder(const std::filesystem::path& folder, bool create);

// The stored item for a merge: none when its file is missing or holds no item text; any other
// failure to read it is an error, so that nothing gets overwritten on a guess.
base::Result<std::optional<Item>> read_stored_item(const std::filesystem::path& folder, std::string_view id);

// write_item_file's steps, for a caller that holds the lock.
base::Result<void> write_item_locked(const std::filesystem::path& folder, const Item& item);

// Removes the item's file; a missing one counts as removed. The caller holds the lock.
base::Result<void> remove_item_locked(const std::filesystem::path& folder, std::string_view id);

}  // namespace shellworks::library::detail
