#pragma once
// The recording parts as the root component mounts them, in one hook: the capture worker, the
// notification-area icon and its menu handler, the record flow's callbacks, the global shortcut
// "ctrl+shift+2" and the recording driver. Called on every render of the root, after its
// signals exist; what it makes on the first render lives as long as the root. The icon, its
// menu and the shortcut need GTK on a display; without one the rest still runs.

#include <memory>

#include "app/recording/recorder_state.hpp"
#include "app/recording/surroundings.hpp"
#include "ui/element.hpp"

namespace vesperlark::recording {

struct RecordingParts {
    // Starts, cancels or stops a recording; true from the record button and the tray (start
    // and end trims), false from the global shortcut.
    ui::Callback<bool> toggle_recording;
    bool shortcut_registered = false;
    std::shared_ptr<struct Tray> tray;  // the notification-area icon and its menu; none without a display
};

RecordingParts use_recording(const RecorderSignals& view, std::shared_ptr<const Surroundings> world);

// The global shortcut in GTK's words.
inline constexpr const char* record_shortcut = "<Ctrl><Shift>2";

}  // namespace vesperlark::recording
