#pragma once
// The take sidebar: the left column of the main window with the takes of the library, newest
// first, the import of an outside video, the recording hint and the main view's messages. It
// keeps no state: the root calls it on every render with the signals it owns.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/views/view_signals.hpp"
#include "ui/element.hpp"
#include "ui/task.hpp"

namespace vesperlark::views {

// The sidebar's width in CSS pixels: the stored one when finite, else 260, within 200..520.
double sidebar_width_of(const std::optional<double>& stored);

// "{minutes}:{seconds:02}" of the whole seconds of a duration; no hour part.
std::string duration_text(double seconds);

// The row's meta line before the size: "{duration} · {width}×{height} · ", or "" without a project.
std::string take_meta_text(const store::Take& take);

// The line on how to start a recording: the shortcut when it is registered, the icon, and
// that our windows are left out only where the system can keep them out of a capture.
std::string recording_hint(bool shortcut_registered, bool windows_left_out);

// The record settings' line on a Wayland session, where no program gets a global shortcut.
inline constexpr std::string_view wayland_shortcut_text =
    "On Wayland the shortcut Ctrl+Shift+2 isn't available: the desktop gives programs no global shortcuts.";

ui::Element Sidebar(const ViewSignals& view, ui::Signal<bool> shown, ui::Signal<Tab> tab,
                    ui::Signal<std::optional<TakeFolder>> pending_deletion, bool shortcut_registered);

struct TakeRowProps {
    const store::Take* take;
    const ViewSignals* view;
    ui::Signal<std::optional<TakeFolder>> pending_deletion;
    ui::Signal<Tab> tab;
};

ui::Element TakeRow(const TakeRowProps& props);

struct RecordSettingsProps {
    ui::Signal<core::Settings> settings;
    ui::Signal<std::vector<WindowEntry>> windows;
    ui::Signal<std::optional<uint64_t>> chosen_window;
    bool busy = false;
    bool operator==(const RecordSettingsProps&) const = default;
};

// What is recorded: its two slots hold nothing on this platform, where the display under the
// pointer is the one source.
ui::Element RecordSettings(const RecordSettingsProps& props);

// Imports the video as a new take on the blocking pool and selects it.
ui::Task import_task(std::string path, ViewSignals view, ui::Signal<Tab> tab);

}  // namespace vesperlark::views
