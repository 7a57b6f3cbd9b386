#pragma once
// The notification-area icon and its menu, mirroring the recorder: the record item starts,
// cancels or stops a recording (or shows that the take is being saved), the show item brings
// the main window back, and the quit item ends the application. The root builds it once; the
// recording driver refreshes it at the end of every pass.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/recording/recorder_state.hpp"
#include "platform/tray.hpp"

namespace vesperlark::recording {

struct Tray {
    std::unique_ptr<platform::TrayMenu> menu;
    std::unique_ptr<platform::TrayIcon> icon;  // none when it couldn't be made
    platform::TrayMenu::ItemId record_item = 0;
    platform::TrayMenu::ItemId show_item = 0;
};

// What the icon and its record item show for a state; `label` names the assistant that asked
// for the recording.
struct TrayTexts {
    std::string record_text;
    bool record_enabled = true;
    std::optional<std::string> title;
    std::string tooltip;
    bool operator==(const TrayTexts&) const = default;
};
TrayTexts tray_texts(const RecorderState& state, const std::optional<std::string>& label, Clock::time_point now);

// The menu ("Start Recording", "Show Vesperlark", a separator, the quit item) and the icon with
// the application's picture. Needs GTK.
std::shared_ptr<Tray> build_tray(std::function<void()> quit);

void update_tray(Tray& tray, const RecorderState& state, const std::optional<std::string>& label);

}  // namespace vesperlark::recording
