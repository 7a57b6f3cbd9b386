#pragma once
// What connects the main window to the world outside its views: the background watcher of the
// take folders and "open" hand-overs, the watcher of the control channel's "show" flag, the
// root's open action, the answer to one media request of the web view, and showing a file in
// the file manager.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/views/view_signals.hpp"
#include "base/json_value.hpp"
#include "shellworks/library/store.hpp"
#include "ui/responder.hpp"
#include "ui/task.hpp"

namespace vesperlark::views {

// One entry of the take library folder, with its modification time when it could be read.
using TakeFolderEntry = shellworks::library::FolderEntry;

// A listing of the take library folder: none when it could not be read.
using TakeListing = std::optional<std::vector<TakeFolderEntry>>;

// The signals that opening a take changes. The take list is read again when the take opened
// isn't in it, so the sidebar never hides the take the editor shows.
struct OpenTarget {
    ui::Signal<std::optional<TakeFolder>> selected;
    ui::Signal<Tab> tab;
    ui::Signal<OptionalText> error_line;
    ui::Signal<std::vector<store::Take>> takes;
};

// The blocking steps of the watcher, run on the blocking pool but for the take list.
struct WatcherSteps {
    std::function<TakeListing()> list_take_folders;
    std::function<void()> sync_takes_to_library;
    // The take list as it is on disk; the sidebar follows it whenever the listing changed.
    // Run on the UI thread.
    std::function<std::vector<store::Take>()> scan_takes;
    std::function<std::optional<base::json::Value>()> take_open_handoff;
    std::chrono::milliseconds period{1500};
};

// An existing folder is selected on the Takes tab and the window comes forward (a minimised
// window is not restored); anything else puts "{path} isn't there any more." on the error line.
// A folder the take list doesn't hold yet (made by another process since the last listing)
// has the take list read again first.
void open_take(const OpenTarget& target, const std::filesystem::path& path);

// Whether `path` names a folder directly in the take library.
bool in_take_library(const std::filesystem::path& path);

// Every period: keeps the shared library and the take list in step when the listing changed
// since the last sync (a first successful listing always counts as a change), then opens the
// take that an "open" hand-over names. A hand-over naming anything but a folder directly in
// the take library (links and ".." resolved) changes nothing but the error line: "{path}
// isn't a take of the take library, so it wasn't opened." Never ends while its owner lives.
ui::Task open_request_watcher(OpenTarget target, WatcherSteps steps);

// Every 300 ms: when a "show" line came over the control channel, the window is shown,
// restored and focused.
ui::Task reveal_main_window();

// Takes this application's "open" hand-over (reads and removes the file). Blocking.
std::optional<base::json::Value> take_open_handoff();

// Answers one request of the web view's media protocol from the kit's media table. Blocks on
// the file: the window calls it on a thread of its own for each request.
ui::MediaResponse media_protocol_thread(const ui::MediaRequest& request);

}  // namespace vesperlark::views
