#pragma once
// The update check: the manifest latest.json of the registered application on the download
// site, whether its version is newer than the running one, the download that fits this
// system and processor, and whether this copy can install it by itself. Nothing is written to
// disk and nothing is reported: whatever fails, the check offers nothing.
//
// On Linux a copy can replace itself when the download is a self-contained installer (a
// ".run" file) and the program's folder holds the uninstaller that installer leaves beside
// it (a name beginning with "unins"): an installed copy, not one run from elsewhere.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace shellworks {

// The running build's system and processor, as the manifest names them.
inline constexpr std::string_view running_os = "linux";
#if defined(__aarch64__)
inline constexpr std::string_view running_arch = "aarch64";
#else
inline constexpr std::string_view running_arch = "x86_64";
#endif

struct Version {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t patch = 0;
    auto operator<=>(const Version&) const = default;
};

// "1.2.3", after any leading lower-case "v"s; pieces after the third are ignored and a "-" or
// "+" suffix of the third drops out. None for anything else.
std::optional<Version> parse_version(std::string_view text);

struct Artifact {
    std::string url;
    std::string sha256;  // hexadecimal, either case; may be empty
};

// Downloads by name (a package kind, an architecture, anything), in ascending byte order.
struct ArtifactMap {
    std::map<std::string, Artifact, std::less<>> entries;
};

struct Platforms {
    ArtifactMap macos;
    ArtifactMap windows;
    ArtifactMap linux_;  // the key "linux"
};

struct LatestJson {
    std::string version;
    std::string tag;
    Platforms platforms;
};

struct AvailableUpdate {
    std::string version;  // as the manifest writes it
    std::string tag;
    std::string url;      // the artifact's address + "?src=updater", or the application's page
    std::string sha256;   // the chosen artifact's digest as written; "" when none
    bool operator==(const AvailableUpdate&) const = default;
};

// The update on offer when the manifest's version is newer than `running`: the download that
// fits `os` and `arch`, or the application's page when none does.
std::optional<AvailableUpdate> choose_artifact(std::string_view manifest, std::string_view running,
                                               std::string_view os, std::string_view arch,
                                               std::string_view page_address);

// True when this copy can download and install the update by itself: a public key in the
// kit's settings to check the installer with, a digest, a safe https address, and an
// installed copy that such a download replaces.
bool can_self_update(const AvailableUpdate& update);
// The same for the program at `program`.
bool can_self_update(const AvailableUpdate& update, const std::filesystem::path& program);

// The running program's full path when that download can replace it, else none.
std::optional<std::filesystem::path> updatable_exe(std::string_view url);
// The same for the program at `program`.
std::optional<std::filesystem::path> updatable_exe(std::string_view url, const std::filesystem::path& program);

// The plain file name a download is saved under: the address's last segment without its
// query, or "update" when that is empty, begins with "." or holds ":" or "\".
std::string download_file_name(std::string_view url);

// The application's page on the download site: "/en/apps/" and the id; none before
// registration.
std::optional<std::string> app_page_address();

// Where this check finds the manifest: QUORVANE_UPDATE_URL verbatim when set, else the
// download site's "/downloads/{id}/latest/latest.json". None when DISABLE_UPDATE_CHECK is set
// or no application is registered: that check is skipped.
std::optional<std::string> manifest_address();

// The update check's memory between checks: an update is handed to the banners only when
// its version differs from the one last announced in this run.
class UpdateAnnouncer {
public:
    // The update to hand on, or none when there is nothing new to announce.
    std::optional<AvailableUpdate> announce(std::optional<AvailableUpdate> offer);

private:
    std::optional<std::string> announced_;
};

// After an hourly wake-up: whether the next check is due, a day (86,400 s) after the last
// one, or at once when the wall clock went back.
bool check_due(std::chrono::system_clock::time_point last, std::chrono::system_clock::time_point now);

}  // namespace shellworks
