/*
 * Finds an ffmpeg program by trying an ordered list of folders, and falls back on downloading one
 * into the tools folder. ensure_ffmpeg ties this together: search, then download, then an error
 * that tells the user how to install the package. The order of the candidate list decides which
 * copy wins, and nothing is remembered between calls, so each search reads PATH and the disk
 * again.
 */
#include "ffmpeg/ffmpeg.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "appdata/data_folder.hpp"
#include "base/unicode.hpp"
#include "ffmpeg/download.hpp"
#include "platform/known_folders.hpp"

namespace fs = std::filesystem;

namespace vesperlark::tools {
namespace {

// Keeps empty elements: "/a::/b" gives "/a", "" and "/b". They do no harm, because
// ffmpeg_in_folder turns down every path that isn't absolute.
std::vector<fs::path> path_entries() {
    std::vector<fs::path> entries;
    const char* path = std::getenv("PATH");
    if (!path) return entries;
    std::string_view rest(path);
    while (true) {
        size_t colon = rest.find(':');
        entries.emplace_back(rest.substr(0, colon));
        // The last element has no colon after it, so it is added before the loop ends.
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return entries;
}

}  // namespace

fs::path tools_folder() { return appdata::data_folder() / "tools"; }

bool is_ffmpeg_package_folder(std::string_view name) {
    return base::to_lower(name).find("ffmpeg") != std::string::npos;
}

std::vector<fs::path> ffmpeg_candidate_folders() {
    // A missing base folder leaves the candidates built on it relative; ffmpeg_in_folder
    // never accepts those.
    fs::path data = platform::local_data_folder().value_or(fs::path());
    fs::path home = platform::profile_folder().value_or(fs::path());

    std::vector<fs::path> folders;
    // First in the list, so a copy that download_ffmpeg installed is preferred to one on PATH.
    folders.push_back(tools_folder());
    for (auto& entry : path_entries()) folders.push_back(std::move(entry));
    for (const char* fixed : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/snap/bin"}) folders.emplace_back(fixed);
    folders.push_back(data / "Marrowby" / "tools");
    folders.push_back(data / "Microsoft" / "WinGet" / "Links");

    std::error_code ec;
    // A missing Packages folder sets ec, and the loop then doesn't run; it is not treated as an
    // error.
    for (fs::directory_iterator packages(data / "Microsoft" / "WinGet" / "Packages", ec), end; !ec && packages != end;
         packages.increment(ec)) {
        // Kept apart from ec, so that an entry that can't be examined is skipped without ending
        // the walk.
        std::error_code entry_ec;
        if (!packages->is_directory(entry_ec) || entry_ec) continue;
        if (!is_ffmpeg_package_folder(packages->path().filename().string())) continue;
        std::error_code inner_ec;
        for (fs::directory_iterator versions(packages->path(), inner_ec), inner_end; !inner_ec && versions != inner_end;
             versions.increment(inner_ec)) {
            std::error_code version_ec;
            // Expects package/version/bin. The order in which a directory lists its entries is
            // unspecified, so which of several versions comes first isn't fixed.
            if (versions->is_directory(version_ec) && !version_ec) folders.push_back(versions->path() / "bin");
        }
    }
    folders.push_back(home / "scoop" / "shims");
    return folders;
}

bool is_executable_file(const fs::path& path) {
    std::error_code ec;
    // Both tests are needed: on a folder, X_OK only means that it may be entered. A symbolic link
    // to a regular file passes, since both calls follow links.
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<fs::path> ffmpeg_in_folder(const fs::path& folder) {
    // A relative path would depend on the current directory. Without a home folder, for example,
    // the last candidate is just "scoop/shims".
    if (!folder.is_absolute()) return std::nullopt;
    fs::path candidate = folder / ffmpeg_executable;
    if (is_executable_file(candidate)) return candidate;
    return std::nullopt;
}

std::optional<fs::path> first_folder_with_ffmpeg(const std::vector<fs::path>& folders) {
    for (const auto& folder : folders)
        if (auto found = ffmpeg_in_folder(folder)) return found;
    return std::nullopt;
}

std::optional<fs::path> find_ffmpeg() { return first_folder_with_ffmpeg(ffmpeg_candidate_folders()); }

base::RunOptions hidden_command(const fs::path& program) { return base::RunOptions{.program = program.string()}; }

// The "file:" prefix keeps ffmpeg from reading a name as a protocol or an option: "clip:1.mp4" in
// /home/u becomes "file:/home/u/clip:1.mp4". If the absolute path can't be had, the given one is
// used.
std::string ffmpeg_input(const fs::path& file) {
    std::error_code ec;
    fs::path absolute = fs::absolute(file, ec);
    return "file:" + (ec ? file : absolute).string();
}

std::string install_hint() {
    struct Manager {
        const char* program;
        const char* command;
    };
    static constexpr Manager managers[] = {{"/usr/bin/apt", "sudo apt install ffmpeg"},
                                           {"/usr/bin/dnf", "sudo dnf install ffmpeg"},
                                           {"/usr/bin/zypper", "sudo zypper install ffmpeg"},
                                           {"/usr/bin/pacman", "sudo pacman -S ffmpeg"}};
    // The first manager present wins, so the order of the table matters. The paths are absolute,
    // so PATH plays no part.
    for (const Manager& m : managers)
        if (::access(m.program, X_OK) == 0) return fmt::format("To install ffmpeg on this system: {}", m.command);
    return "Install ffmpeg with this system's package manager.";
}

base::Error ffmpeg_missing_error(std::string reason) {
    // Where the download can't be had (no network, a closed proxy), the system's own package is
    // the way to get it: the sentence ends by saying how.
    while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) reason.pop_back();
    // With its trailing dots and spaces gone, the reason "timed out. " reads "Getting ffmpeg:
    // timed out." before the hint, without a doubled full stop.
    return base::Error::ffmpeg_missing(fmt::format("Getting ffmpeg: {}. {}", reason, install_hint()));
}

base::Result<fs::path> ensure_ffmpeg(const Progress& progress, const Cancel& cancel) {
    // Any copy found ends the matter here, without a network request.
    if (auto found = find_ffmpeg()) return *found;
    auto installed = download_ffmpeg(tools_folder(), progress, cancel);
    if (installed) return installed;
    // Passed on unchanged, so that callers can tell a cancellation from a failure; every other
    // error becomes the ffmpeg-missing kind with the install hint.
    if (installed.error().kind == base::ErrorKind::Cancelled) return std::unexpected(installed.error());
    return std::unexpected(ffmpeg_missing_error(std::move(installed.error().message)));
}

}  // namespace vesperlark::tools
