#pragma once
// The library page: every item of the shared library with search, kind filter, status chips and
// count, a form that plans an idea, and a drop zone that adds files where they lie.

#include <optional>
#include <string>

#include "shellworks/library/item.hpp"
#include "shellworks/ui/library/state.hpp"
#include "ui/element.hpp"
#include "ui/signal.hpp"

namespace shellworks::views::library {

ui::Element LibraryView(const LibraryProps& props);

// What a row needs of its page.
struct RowContext {
    ui::Signal<std::optional<std::string>> error;
    Items items;
    std::string app;
    ui::Callback<std::string> on_open;
    Opening opening;
};

// One item as a row of the page: a view function, no component.
ui::Element LibraryRow(Item item, const RowContext& context);

// The file the item is opened by: video, audio, clip, source, text, image, thumbnail, else the
// first; none without files.
const shellworks::library::File* main_file(const Item& item);

}  // namespace shellworks::views::library
