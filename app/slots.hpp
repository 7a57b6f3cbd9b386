#pragma once
// Where the main window's root meets the parts it mounts. The recording parts (the capture
// worker, the notification-area icon and its menu handler, the global shortcut, the record-flow
// callbacks and the recording driver) come in through `use_recording`, the editor of the
// selected take through `editor`.
//
// The kit's banner area and its list of regions that are coming soon are the kit's own.
// The listing of the take folders and their publishing into the shared library are here too,
// as the watcher of the window takes them.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/recording/surroundings.hpp"
#include "app/views/background.hpp"
#include "app/views/view_signals.hpp"
#include "ui/element.hpp"
#include "ui/signal.hpp"

namespace vesperlark::slots {

// What the recording parts give the root.
struct Recording {
    // Starts, cancels or stops a recording; true when asked by the record button or the tray
    // (start and end trims), false by the global shortcut.
    ui::Callback<bool> toggle_recording;
    bool shortcut_registered = false;  // "ctrl+shift+2"
};

// What the recording parts are given of the window: its show and quit actions, the shared
// library's registration of a new take and the passes over a finished recording.
std::shared_ptr<const recording::Surroundings> recording_surroundings();

// Called once per render of the root, after its signals exist.
Recording use_recording(const views::ViewSignals& view);

// The editor of one take folder.
ui::Element editor(const std::filesystem::path& folder);

// The kit's banner area with the application's own banner in it.
ui::Element banners(ui::Element own);

// The ids of the regions that the AI gateway lists as coming soon.
ui::Signal<std::vector<std::string>> use_regions();

// The entries of the take library folder (an unreadable folder lists as empty, and a sync
// after it changes nothing), and the publishing of the takes as library items.
views::TakeListing list_take_folders();
void sync_takes_to_library();

}  // namespace vesperlark::slots
