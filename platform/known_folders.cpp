/*
 * Finds the folders from the environment first and from the system's records second. The data and
 * configuration folders both fall back on `profile_folder`, so they are none only when their own
 * variable is unusable and no home is found. Nothing here checks that a folder exists or creates
 * it.
 */
#include "platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include <glib.h>

namespace platform {

std::optional<std::filesystem::path> profile_folder() {
    // A relative $HOME would put the user's folders under whatever the working folder is.
    if (const char* home = std::getenv("HOME"); home && *home == '/') return std::filesystem::path(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // `sysconf` answers -1 when it has no size to suggest; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an entry is no error: the call returns 0 and leaves `found` null, so both are
    // tested. `pw_dir` points into `buffer`, and the path copies it before that is freed.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir)
        return std::filesystem::path(found->pw_dir);
    return std::nullopt;
}

std::optional<std::filesystem::path> local_data_folder() {
    // The base-directory rules ignore a relative value.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') return std::filesystem::path(data);
    auto home = profile_folder();
    if (!home) return std::nullopt;
    return *home / ".local" / "share";
}

std::optional<std::filesystem::path> config_folder() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return std::filesystem::path(config);
    auto home = profile_folder();
    if (!home) return std::nullopt;
    return *home / ".config";
}

std::optional<std::filesystem::path> videos_folder() {
    // The string belongs to GLib: it is copied into the path and not freed.
    const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS);
    if (!dir || !*dir) return std::nullopt;
    return std::filesystem::path(dir);
}

}  // namespace platform
