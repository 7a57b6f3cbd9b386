#pragma once
// The Recycle Bin of the desktop: GIO's trash, which follows the freedesktop.org trash rules
// (the home trash under $XDG_DATA_HOME/Trash for files on the home's file system, a .Trash
// folder at the top of other file systems), so the file manager can restore what went there.

#include <filesystem>

#include "base/result.hpp"

namespace platform {

// Moves the file or the whole folder to the trash in one step. A failure (the path is gone,
// the file system has no trash, no permission) is GIO's sentence, and nothing is moved.
base::Result<void> move_to_trash(const std::filesystem::path& path);

}  // namespace platform
