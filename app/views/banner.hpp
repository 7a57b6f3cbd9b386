#pragma once
// The banner that offers to move an install of the program under its old name to the trash.
// No such install is looked for on this platform, so the path stays none and the banner
// renders nothing; the banner itself works for any path it is given.

#include <filesystem>
#include <optional>

#include "app/views/view_signals.hpp"
#include "appdata/settings_save.hpp"
#include "ui/element.hpp"

namespace vesperlark::views {

struct OldInstall {
    ui::Signal<std::optional<std::filesystem::path>> path;
    ui::Signal<OptionalText> error;
    ui::Signal<core::Settings> settings;
    std::optional<appdata::SettingsProblem> problem;  // where a failed save of the answer is told
};

// Where an install under the old name lies; none on this platform.
std::optional<std::filesystem::path> find_old_install();

ui::Element OldNameBanner(const OldInstall& old);

}  // namespace vesperlark::views
