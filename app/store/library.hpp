#pragma once
// The take library on disk: one folder per take, named by the take's name, holding
// screen.mov, events.json and project.json; exports lie beside the take folders. Nothing is
// cached: every listing reads the disk afresh.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "core/project.hpp"

namespace vesperlark::store {

// One listed take.
struct Take {
    std::optional<core::Project> project;  // none when project.json is missing or doesn't load
    std::filesystem::path folder;
    std::string name;   // the folder's final name, invalid UTF-8 replaced by U+FFFD
    uint64_t size = 0;  // bytes of screen.mov; 0 when they can't be read
    bool recovered = false;  // this listing made its project again after a crash
};

// VESPERLARK_LIBRARY when it is set, whatever it holds; else the default library folder.
std::filesystem::path library_folder();

// The Videos folder's "Vesperlark" (older folders moved or renamed into it first), found once
// per process; concurrent first callers all get the one result.
std::filesystem::path default_library_folder();

// Gives the folder named `older` the letter case of `current` when base holds `older` and no
// `current`. A failed rename is ignored.
void fix_folder_case(const std::filesystem::path& base, std::string_view older, std::string_view current);

// Moves an older library folder to the current place when only the older one exists; gives
// the folder to use (the older one when the move fails, so its takes stay reachable).
std::filesystem::path move_legacy_folder(const std::filesystem::path& legacy, const std::filesystem::path& current);

// The takes of the library, greatest name first (byte order): clock names newest first.
std::vector<Take> scan_takes();

// One step over a listing of the library folder: the next entry that holds a regular file
// screen.mov, as a Take; none at the end of the listing. Hidden entries (an import being
// staged) are skipped; a take a crash left half made is repaired first (see recovery.hpp),
// and one with no playable picture goes to the trash instead of being listed.
std::optional<Take> next_take(std::filesystem::directory_iterator& listing);

// The most bytes one name may have in the library folder: the file system's limit (255 on
// the usual Linux ones).
size_t take_name_byte_limit();

// The trimmed name when it can name a new take, else the refusal to pass on unchanged: 1 to
// 100 characters and no more bytes than the file system takes, no leading dot, none of
// / \ : * ? " < > | or a control character, and no entry of that name in the library.
base::Result<std::string> check_take_name(std::string_view text);

// Creates the library folder when needed and a new folder of that name in it; fails with the
// operating system's error when anything of that name exists.
base::Result<std::filesystem::path> make_take_dir(std::string_view name);

// A new take folder named by the local time ("2025-03-07 14.05.09"). Two recordings started
// in the same second never share a folder: a name already taken gets " 2", " 3" and so on.
base::Result<std::filesystem::path> new_take_dir();

// Writes the project.json of a finished recording: zooms suggested from the clicks that lie
// within the trims, and the trims kept as removed ranges the editor can give back. Then the
// folder's ".recording" mark goes: the take is whole.
base::Result<core::Project> save_recorded_project(const std::filesystem::path& folder, double duration, double start,
                                                  double end, uint32_t width, uint32_t height);

}  // namespace vesperlark::store
