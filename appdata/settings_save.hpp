#pragma once
// A window control's change of a setting: saved at once, and when the save fails, the window's
// copy goes back to what settings.json holds (what the next start would show) and the window
// says so in one sentence. Header-only, for the views that hold the shared settings signal.

#include <optional>
#include <string>

#include "appdata/settings_store.hpp"
#include "ui/signal.hpp"

namespace vesperlark::appdata {

// The window's line for a settings save that failed; the root shares it as a context and shows
// it as a banner.
struct SettingsProblem {
    ui::Signal<std::optional<std::string>> text;
    bool operator==(const SettingsProblem&) const = default;
};

inline std::string settings_save_failure(const base::Error& error) { return "Can't save the settings: " + error.message; }

// Saves the settings the window now holds; on failure puts back the stored ones (keeping what
// is never stored, the record button's source) and gives `problem`, when there is one, the
// sentence. Whether the save succeeded.
inline bool save_shown_settings(const ui::Signal<core::Settings>& settings, const std::optional<SettingsProblem>& problem) {
    auto saved = save_settings(settings.peek());
    if (saved) {
        if (problem && problem->text.peek()) problem->text.set(std::nullopt);
        return true;
    }
    core::Settings stored = load_settings();
    stored.source = settings.peek().source;
    settings.set(stored);
    if (problem) problem->text.set(settings_save_failure(saved.error()));
    return false;
}

}  // namespace vesperlark::appdata
