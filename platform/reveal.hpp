#pragma once
// Showing a file selected in the desktop's file manager: the freedesktop.org FileManager1
// interface on the session bus (ShowItems), else the file's folder opened with the default
// handler for folders. Nothing waits for the file manager and nothing is reported: what it
// then shows is its own affair.

#include <filesystem>

namespace platform {

// Starts the request on a thread of its own and returns at once.
void reveal_in_file_manager(const std::filesystem::path& path);

// The same on the calling thread: whether either way was started.
bool reveal_in_file_manager_now(const std::filesystem::path& path);

}  // namespace platform
