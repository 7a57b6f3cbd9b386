#pragma once
// Where the application keeps its per-user files: the local application-data folder, which on
// Linux is $XDG_DATA_HOME (by default ~/.local/share), joined with the product's folder name.
// It holds instance.lock, instance.port, instance.token, settings.json and the web view's
// profile, so it is kept private to the user (0700).

#include <filesystem>
#include <optional>

#include "base/result.hpp"

namespace vesperlark::appdata {

// The name of the application's folder under the local application-data folder.
inline constexpr const char* data_folder_name = "Tidy Motion";

// The local application-data folder: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share when HOME is absolute; none when neither can be had.
std::optional<std::filesystem::path> local_app_data();

// The local application-data folder joined with the folder name; when there is none, "." joined
// with it. Never fails.
std::filesystem::path data_folder();

// Creates the folder with any missing parents, each made 0700, and makes the folder itself
// 0700 when it already existed with wider rights.
base::Result<void> make_private_folder(const std::filesystem::path& folder);

}  // namespace vesperlark::appdata
