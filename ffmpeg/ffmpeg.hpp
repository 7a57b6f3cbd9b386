#pragma once
// Where ffmpeg comes from and how it is started. Every ffmpeg run of the program is made
// through hidden_command, and every file handed to ffmpeg as an input goes through
// ffmpeg_input, so that a name can never make ffmpeg open a URL or a protocol of its own.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/process.hpp"
#include "base/result.hpp"

namespace vesperlark::tools {

// The executable's name: "ffmpeg" followed by the platform's executable suffix (none here).
inline constexpr std::string_view ffmpeg_executable = "ffmpeg";

// Called with the fraction (0 to 1) of a download received so far.
using Progress = std::function<void(float)>;
// Asked during a download; true stops it.
using Cancel = std::function<bool()>;

// The application's data folder (`appdata::data_folder`) joined with "tools"; "." stands in for
// the local application-data folder when the system has none. Not created here.
std::filesystem::path tools_folder();

// The folders looked through for ffmpeg, in order, built afresh on every call: the tools
// folder, the PATH entries, the common install folders, a sibling application's tools folder,
// the package managers' folders.
std::vector<std::filesystem::path> ffmpeg_candidate_folders();

// True for a package folder's name that, lower-cased, holds "ffmpeg".
bool is_ffmpeg_package_folder(std::string_view name);

// True for a regular file (a link to one counts) that this process may run.
bool is_executable_file(const std::filesystem::path& path);

// The folder joined with the executable name, when that is a regular file this process may
// run: a file named ffmpeg that can't be run doesn't hide one further along. A relative
// folder never qualifies: nothing is ever run from the current folder.
std::optional<std::filesystem::path> ffmpeg_in_folder(const std::filesystem::path& folder);

std::optional<std::filesystem::path> first_folder_with_ffmpeg(const std::vector<std::filesystem::path>& folders);

// The first ffmpeg along the candidate folders. Only tests files; starts nothing.
std::optional<std::filesystem::path> find_ffmpeg();

// A command that starts the program directly, with standard input empty; the caller adds the
// arguments. (There are no console windows to hide here.)
base::RunOptions hidden_command(const std::filesystem::path& program);

// The text that names a local file to ffmpeg: "file:" and its absolute path.
std::string ffmpeg_input(const std::filesystem::path& file);

// The ffmpeg that find_ffmpeg finds, else one downloaded into the tools folder. A failed
// download is an FfmpegMissing error "Getting ffmpeg: …. To install ffmpeg on this system:
// sudo apt install ffmpeg" (the command of the package manager found); a cancelled one is Cancelled.
base::Result<std::filesystem::path> ensure_ffmpeg(const Progress& progress, const Cancel& cancel);

// How ffmpeg is installed here: "To install ffmpeg on this system: sudo apt install ffmpeg".
std::string install_hint();
// The FfmpegMissing error for a download that failed with `reason`: "Getting ffmpeg: {reason}. {install_hint}".
base::Error ffmpeg_missing_error(std::string reason);

}  // namespace vesperlark::tools
