#pragma once
// Opening library items: handing an item to the application that made it (through the "open"
// hand-over and a start of that application), or opening one of its files with the desktop.
// Each gives success or the one sentence that the view shows in its error line.

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "shellworks/library/item.hpp"

namespace shellworks::library {

// The display names of the maker's applications; any other id is its own name.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> known_app_names{{
    {"vesperlark", "Vesperlark"},
    {"fernwick", "Fernwick"},
    {"harborline", "Harborline"},
}};
std::string_view app_display_name(std::string_view app_id);

// Where one of the maker's applications is installed, in the order looked at: the local
// install (<data folder>/Programs/<Name>/<id>), then $ProgramFiles/<Name>/<id> when that
// variable is set. Empty for an id that isn't one of known_app_names: an item file names
// the application, and it must not be able to start any other program.
std::vector<std::filesystem::path> app_install_places(std::string_view app_id);
// The executables open_in_app tries, in order: the user's own programs (~/.local/bin/<id>),
// then app_install_places. Empty for an id that isn't one of the maker's applications.
std::vector<std::filesystem::path> app_program_candidates(std::string_view app_id);

// The application of the view opens its own items: it gets the item's open value.
using OpenHandler = std::function<void(const std::string& open)>;

// Shows the file selected in its folder in the file manager.
base::Result<void> show_file_in_explorer(std::string_view path);
// Opens the file (or folder) with the program the desktop associates with it.
base::Result<void> open_file_with_explorer(std::string_view path);
// Starts the application, without arguments and without waiting for it.
base::Result<void> open_in_app(std::string_view app_id);
// The view's own items go to on_open; another application's get the "open" hand-over and a
// start of that application.
base::Result<void> open_item_in_app(std::string_view current_app, std::string_view item_app, std::string_view open,
                                    const OpenHandler& on_open);
// Opens the item in its application, else its most telling file.
base::Result<void> open_item(std::string_view current_app, const Item& item, const OpenHandler& on_open);

}  // namespace shellworks::library
