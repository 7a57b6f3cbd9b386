/*
 * Gives tabs their labels and picks the take to select when none is.
 */
#include "app/views/view_signals.hpp"

namespace vesperlark::views {

std::string_view tab_label(Tab tab) {
    switch (tab) {
        case Tab::Takes: return "Takes";
        case Tab::Library: return "Library";
        case Tab::Calendar: return "Calendar";
    }
    // Reached only by a value outside the three enumerators.
    return "";
}

std::optional<TakeFolder> first_take_folder(const std::vector<store::Take>& takes) {
    if (takes.empty()) return std::nullopt;
    return takes.front().folder;
}

}  // namespace vesperlark::views
