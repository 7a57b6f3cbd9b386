#pragma once
// Deleting a take, in two steps: the sidebar records the take as the pending deletion, and this
// modal asks before the whole take folder goes to the trash. Exports beside the folder stay.

#include <filesystem>
#include <optional>

#include "app/views/view_signals.hpp"
#include "ui/element.hpp"

namespace vesperlark::views {

struct DeleteDialogProps {
    std::filesystem::path folder;
    ui::Callback<> on_cancel;
    ui::Callback<std::filesystem::path> on_delete;
    bool operator==(const DeleteDialogProps&) const = default;
};

ui::Element DeleteDialog(const DeleteDialogProps& props);

// The signals that a deletion changes.
struct DeleteTarget {
    ui::Signal<std::optional<TakeFolder>> pending_deletion;
    ui::Signal<std::optional<TakeFolder>> selected;
    ui::Signal<std::vector<store::Take>> takes;
    ui::Signal<OptionalText> error_line;
};

// Closes the dialog, moves the folder to the trash, and brings the list and the selection up
// to date; a failed move leaves both as they were and says why on the error line.
void delete_take(const std::filesystem::path& path, const DeleteTarget& target);

}  // namespace vesperlark::views
