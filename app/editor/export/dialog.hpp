#pragma once
// The export-name dialog ("Export as"): a name field that starts with the proposed name and
// shows the extension beside it, cleaned on every render; a warning when a video of that name
// already lies beside the take folder, and a second modal, "Replace the existing video?",
// before it is overwritten. It never writes a file and never closes itself: closing and
// starting the export are the panel's callbacks.

#include <filesystem>
#include <optional>
#include <string>

#include "ui/element.hpp"

namespace vesperlark::editor::export_panel {

struct ExportDialogProps {
    std::filesystem::path folder;  // the take folder; the export goes beside it
    std::string proposed_name;     // without extension
    bool gif = false;
    ui::Callback<> on_close;
    ui::Callback<std::string> on_export;  // gets the cleaned name, without extension
    bool operator==(const ExportDialogProps&) const = default;
};

ui::Element ExportDialog(const ExportDialogProps& props);

// The sibling of `folder` named "{clean_name}.{mp4|gif}" (appended when `folder` has no last
// component).
std::filesystem::path sibling_export(const std::filesystem::path& folder, const std::string& clean_name, bool gif);

// Whether that sibling exists as anything; an error while looking counts as absent.
bool export_name_taken(const std::filesystem::path& folder, const std::optional<std::string>& clean_name, bool gif);

}  // namespace vesperlark::editor::export_panel
