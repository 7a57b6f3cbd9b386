#pragma once
// Takes a crash left behind. A recording marks its folder with a locked ".recording" until its
// project is saved; an import is renamed into the library only when whole. So a take folder
// whose mark is free (its recorder is gone), or that holds a recording and no project.json,
// was cut short: it is made whole again from what the video holds when it is listed or
// opened, and a folder whose video can't be played at all goes to the trash.

#include <filesystem>
#include <optional>

#include "core/project.hpp"

namespace vesperlark::store {

enum class TakeRepair {
    None,       // whole, being recorded, or nothing can be said without ffmpeg
    Recovered,  // project.json made again from the recording's length
    Removed,    // no playable picture: the folder went to the trash
};

struct RepairOutcome {
    TakeRepair repair = TakeRepair::None;
    std::optional<core::Project> project;  // the recovered project
};

// Looks at one take folder (one that holds screen.mov, or a free ".recording" mark) and
// repairs it when a crash left it half made. Never touches a take whose recorder still runs.
RepairOutcome repair_take(const std::filesystem::path& folder);

// True while a recorder that is still running holds the folder's ".recording" mark.
bool being_recorded(const std::filesystem::path& folder);

// The line that tells the person a take was recovered.
std::string recovered_text(std::string_view take_name);

}  // namespace vesperlark::store
