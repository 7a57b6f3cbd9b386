#pragma once
// The banners' update tasks: the check (3 s after they appear, then about once a day) and the
// install started by "Install & restart".

#include <chrono>
#include <optional>
#include <string>

#include "shellworks/self_update.hpp"
#include "shellworks/update_check.hpp"
#include "ui/signal.hpp"
#include "ui/task.hpp"

namespace shellworks::views {

// How long after the banners appear the first check is made.
inline constexpr std::chrono::seconds first_update_check_delay{3};

// Runs for as long as its owner is mounted: checks the manifest 3 s after start and then at
// the first hourly wake-up a day after the last check, and hands a version not announced
// before in this run to the banners: the can-install signal first, then the update.
ui::Task update_check_task(ui::Signal<std::optional<AvailableUpdate>> update, ui::Signal<bool> can_install);

// Downloads, checks and installs the update on the blocking pool, showing its stage every
// 200 ms; ends the program at once when the install script was started, else sets the error
// to the failure's sentence and the stage to none.
ui::Task update_apply_task(AvailableUpdate update, ui::Signal<std::optional<InstallStage>> stage,
                             ui::Signal<std::optional<std::string>> error);

}  // namespace shellworks::views
