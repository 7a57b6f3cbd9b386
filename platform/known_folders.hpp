#pragma once
// The user's well-known folders, as the XDG base-directory and user-dirs rules give them.
// Each answers none when the system has no such folder for this user; callers choose their
// own fallback.

#include <filesystem>
#include <optional>

namespace platform {

// The user's home folder: $HOME when it is absolute, else the password database's entry.
std::optional<std::filesystem::path> profile_folder();

// Per-user application data: $XDG_DATA_HOME when it is an absolute path, else
// ~/.local/share. Read afresh on every call.
std::optional<std::filesystem::path> local_data_folder();

// Per-user configuration (the roaming application data of other systems): $XDG_CONFIG_HOME
// when it is an absolute path, else ~/.config. Read afresh on every call.
std::optional<std::filesystem::path> config_folder();

// The user's Videos folder (XDG_VIDEOS_DIR of user-dirs.dirs). GLib reads that file once per
// process, so a change made while the process runs is not seen.
std::optional<std::filesystem::path> videos_folder();

}  // namespace platform
