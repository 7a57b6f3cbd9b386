/*
 * Keeps a component's library items current and gives the views one shared reading of them: what a
 * filter admits, what an application is called, and how a date text splits into day and time.
 * use_library reads the items once, then a polling task replaces them in the same signal.
 */
#include "shellworks/ui/library/state.hpp"

#include <array>
#include <chrono>

#include "shellworks/library/open.hpp"
#include "shellworks/library/store.hpp"
#include "ui/runtime.hpp"
#include "ui/task.hpp"

extern const std::string_view shellworks_ui_library_css;

namespace shellworks::views::library {

namespace lib = shellworks::library;

namespace {

// The loader: reads happen only when the fingerprint moved.
ui::Task library_loader(Items items) {
    uint64_t seen = lib::library_stamp();
    for (;;) {
        co_await ui::sleep(std::chrono::milliseconds(800));
        uint64_t now = lib::library_stamp();
        if (now == seen) continue;
        // The stamp was taken before the read, so a change landing during the read shows up as a
        // new stamp next round.
        seen = now;
        items.set(lib::library_items());
    }
}

constexpr std::array<std::string_view, 7> filter_names{"Video", "Audio", "Image", "Blog", "Social", "media", "all"};

bool starts_char(std::string_view text, size_t at) {
    return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

}  // namespace

Items use_library() {
    Items items = ui::use_hook<Items>([] { return Items(lib::library_items()); });
    ui::use_task([items] { return library_loader(items); });
    return items;
}

std::string_view library_filter_name(LibraryFilter filter) {
    // An unknown code is named as media, matching the fallback of library_filter_from_name.
    return filter < filter_names.size() ? filter_names[filter] : filter_names[filter_media];
}

LibraryFilter library_filter_from_name(std::string_view name) {
    for (LibraryFilter code : {5, 6, 0, 1, 2, 3, 4})
        if (filter_names[code] == name) return code;
    return filter_media;
}

bool filter_admits(LibraryFilter filter, const Item& item) {
    using lib::MediaKind;
    if (filter == filter_all) return true;
    // Planned items of any kind count as media, so a planned blog post passes too.
    if (filter == filter_media)
        return item.kind == MediaKind::Video || item.kind == MediaKind::Audio || item.kind == MediaKind::Image ||
               item.status == lib::MediaStatus::Planned;
    // Codes 0 to 4 index all_kinds directly, so its order has to agree with filter_names.
    return filter < lib::all_kinds.size() && item.kind == lib::all_kinds[filter];
}

std::string app_label(std::string_view app) {
    if (app == "library") return "Added by hand";
    return std::string(lib::app_display_name(app));
}

std::string item_day(std::string_view date) {
    if (date.size() > 10 && starts_char(date, 10)) return std::string(date.substr(0, 10));
    return std::string(date);
}

std::string item_time(std::string_view date) {
    // In "2026-11-05T09:30" the time is bytes 11 to 15; both ends are checked so that no UTF-8
    // character is split.
    if (date.size() >= 16 && starts_char(date, 11) && starts_char(date, 16)) return std::string(date.substr(11, 5));
    return {};
}

std::string_view library_css() { return shellworks_ui_library_css; }

}  // namespace shellworks::views::library
