#pragma once
// The desktop's file manager and default applications: showing a file selected in its folder,
// and opening a file or folder with the program the desktop associates with it. Both start
// something and return at once, without waiting for what they started.

#include <filesystem>

#include "base/result.hpp"

namespace platform {

// Asks the file manager on the session bus (the org.freedesktop.FileManager1 interface, when a
// program owns that name or the bus can start one) to show the file selected in its folder.
// Without one, the folder that holds the file is opened with the default application instead.
// Fails with the system's description when neither could be started.
base::Result<void> show_in_file_manager(const std::filesystem::path& path);

// Hands the file or folder to xdg-open, else to `gio open`, as one absolute path (never read
// as an option). Fails with the system's description when neither could be started.
base::Result<void> open_with_default_app(const std::filesystem::path& path);

}  // namespace platform
