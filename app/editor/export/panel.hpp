#pragma once
// The export panel of the editor's inspector: the format, size, frame rate and (for an MP4 of
// a transcribed take) captions; the Export button opens the export-name dialog with a proposed
// name, and its confirmation starts the export job, whose progress, result and failure the
// panel shows. A finished export can be shown in the file manager, exported again, and, with
// captions, handed to Harborline's Reshape window. Everything here runs on the UI thread.

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "app/editor/export/job.hpp"
#include "app/editor/state.hpp"
#include "export/options.hpp"
#include "ui/element.hpp"
#include "ui/signal.hpp"
#include "ui/task.hpp"

namespace vesperlark::editor::export_panel {

struct ExportPanelProps {
    std::filesystem::path folder;
    EditorState state;
    // Where the chosen frame rate goes, for the preview to show the export's frames.
    std::optional<ui::Signal<uint32_t>> frame_rate;
    bool operator==(const ExportPanelProps&) const = default;
};

ui::Element ExportPanel(const ExportPanelProps& props);

inline ui::Element export_panel_of(std::filesystem::path folder, EditorState state,
                                   std::optional<ui::Signal<uint32_t>> frame_rate = std::nullopt) {
    return ui::component(ExportPanel, ExportPanelProps{std::move(folder), std::move(state), std::move(frame_rate)});
}

namespace hand_over {
struct NotSent {
    bool operator==(const NotSent&) const = default;
};
struct Sent {
    bool operator==(const Sent&) const = default;
};
struct SendFailed {
    std::string text;
    bool operator==(const SendFailed&) const = default;
};
}  // namespace hand_over
using HandOverState = std::variant<hand_over::NotSent, hand_over::Sent, hand_over::SendFailed>;

// The panel's six signals.
struct ExportSignals {
    ui::Signal<exporting::ExportOptions> export_options;
    ui::Signal<ExportStatus> export_status;
    ui::Signal<std::optional<std::string>> export_name;
    ui::Signal<float> export_fraction;
    ui::Signal<HandOverState> hand_over;
    ui::Signal<bool> getting_ffmpeg;
    bool operator==(const ExportSignals&) const = default;
};

// A choice of the format row: the other format's defaults at once and the options view back;
// the format already chosen changes nothing.
void pick_format(const ExportSignals& s, bool gif);

// The running view's text: "57%", or the ffmpeg text in front while ffmpeg is fetched.
std::string progress_text(float fraction, bool getting_ffmpeg);

// Starts the export of the confirmed name: the dialog goes, a job starts, the view runs.
void start_export(const ExportSignals& s, const std::filesystem::path& take_folder, const std::string& name);

// One look at a running job: progress mirrored, and its result, when there, made the status.
void poll_export(const ExportSignals& s);

// Every 100 ms for the life of the panel: poll_export.
ui::Task export_watcher(ExportSignals s);

}  // namespace vesperlark::editor::export_panel

namespace vesperlark::editor::export_panel {
// The panel's and the dialog's rules of the application's stylesheet.
std::string_view export_stylesheet();
}  // namespace vesperlark::editor::export_panel
