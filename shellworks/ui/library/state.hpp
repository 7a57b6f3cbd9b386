#pragma once
// What every library view shares: the items signal with its loader, the views' properties, the
// page's filter codes, how the views name an application, and the library stylesheet.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shellworks/library/item.hpp"
#include "shellworks/library/store.hpp"
#include "ui/element.hpp"
#include "ui/signal.hpp"

namespace shellworks::views::library {

using Item = shellworks::library::Item;
// Shared with the store's cache: a reload copies no item.
using Items = ui::Signal<shellworks::library::ItemList>;

// The library's items, read in the first render and reread whenever the folder's fingerprint
// changes (polled every 0.8 s by a task of the calling component).
Items use_library();

// The page's choice of kinds: 0 to 4 one kind (video, audio, image, blog, social), 5 media,
// 6 all.
using LibraryFilter = uint8_t;
inline constexpr LibraryFilter filter_media = 5;
inline constexpr LibraryFilter filter_all = 6;
std::string_view library_filter_name(LibraryFilter filter);
// The code whose name is exactly the text; media when none is.
LibraryFilter library_filter_from_name(std::string_view name);
bool filter_admits(LibraryFilter filter, const Item& item);

// The application's display name (the library's known names); "Added by hand" for the
// library's own items.
std::string app_label(std::string_view app);

// The item's day: its date cut to the first ten bytes where a character begins there.
std::string item_day(std::string_view date);
// "%H:%M" from a date written "%Y-%m-%dT%H:%M"; empty when the date has no time of day.
std::string item_time(std::string_view date);

// The view's own items go to this handler with their `open` value.
using OpenHandler = std::function<void(const std::string& open)>;

// How items and their files are opened; the application hands in the library's opening
// operations, so that the views stay free of the desktop.
struct ItemOpening {
    std::function<base::Result<void>(std::string_view current_app, const Item&, const OpenHandler&)> open_item;
    std::function<base::Result<void>(std::string_view current_app, std::string_view item_app,
                                     std::string_view open, const OpenHandler&)>
        open_item_in_app;
    std::function<base::Result<void>(std::string_view path)> open_file;
    std::function<base::Result<void>(std::string_view path)> show_file;
};
using Opening = std::shared_ptr<const ItemOpening>;

// The properties of LibraryView and PipelineCalendar.
struct LibraryProps {
    std::string app;
    Items items;
    ui::Callback<std::string> on_open;
    Opening opening;
    bool operator==(const LibraryProps&) const = default;
};

// The library stylesheet, shared by the page, the calendar and the picker.
std::string_view library_css();

}  // namespace shellworks::views::library
