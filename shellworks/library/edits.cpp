/*
 * Changes items stored in the library folder: it creates planned ideas, merges them into finished
 * items, edits dates, tags and notes, and adds files from disk. Edits of a stored item load it,
 * change it in memory and write it back while holding the folder's lock, so that no other holder
 * of that lock writes in between. The single-field edits share change_item and differ only in the
 * function they pass; fulfil_plan_item takes the lock itself because it touches two items. New
 * items go through save_item instead, with no lock taken here.
 */
#include "shellworks/library/edits.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "shellworks/library/folder_lock.hpp"
#include "shellworks/library/save.hpp"
#include "shellworks/library/store.hpp"

namespace shellworks::library {
namespace fs = std::filesystem;

namespace {

base::Result<fs::path> root_or_fail() {
    auto root = library_root();
    if (!root) return base::fail(std::string(no_library_folder));
    return *root;
}

// Reads one item, changes it and writes it back, all under the folder's lock.
template <class Change>
base::Result<void> change_item(std::string_view id, Change change) {
    // The lock lives until the function returns, which makes the load and the write one step for
    // other holders. The change must not call lock_folder again: the mutex inside is not
    // recursive.
    fs::path root = TRY(root_or_fail());
    // With false the folder isn't created, as an edit needs an item that is already there.
    auto lock = TRY(detail::lock_folder(root, false));
    Item item = TRY(load_item(root, id));
    // A change that fails returns here, before the write, so the stored item and its time stay as
    // they were.
    TRYV(change(item));
    item.updated = now_seconds();
    return detail::write_item_locked(root, item);
}

// Reads a fixed run of digits as a number, "11" as 1 and then 11. It doesn't check the length, so
// callers must make sure that at + count lies within the text.
bool digits(std::string_view text, size_t at, size_t count, int& value) {
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

bool is_day_text(std::string_view t) {
    int year, month, day;
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
    if (!digits(t, 0, 4, year) || !digits(t, 5, 2, month) || !digits(t, 8, 2, day)) return false;
    if (month < 1 || month > 12 || day < 1) return false;
    static constexpr std::array<int, 12> lengths{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Divisible by 4 but not by 100, or by 400: 2024-02-29 passes with 28 + 1 days, while
    // 2100-02-29 fails.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int last = lengths[static_cast<size_t>(month - 1)] + (month == 2 && leap ? 1 : 0);
    return day <= last;
}

// A file name may hold bytes that aren't UTF-8, so the path is sanitized before it goes into an id
// or a title.
std::string path_text(const fs::path& path) { return base::sanitize_utf8(path.native()); }

FileRole role_of(MediaKind kind) {
    switch (kind) {
        case MediaKind::Audio: return FileRole::Audio;
        case MediaKind::Image: return FileRole::Image;
        default: return FileRole::Video;
    }
}

}  // namespace

std::string title_slug(std::string_view title) {
    std::string slug;
    // Works on code points, not bytes, so an accented letter stays whole. Each other character
    // gives its own dash, and runs are not merged.
    for (char32_t c : base::decode_utf8(base::to_lower(title))) {
        if (base::is_alphabetic(c) || base::is_numeric(c)) base::append_utf8(slug, c);
        else slug.push_back('-');
    }
    return slug;
}

base::Result<Item> plan_item(MediaKind kind, std::string_view title, std::string_view date, std::string_view notes,
                             std::vector<std::string> tags) {
    fs::path root = TRY(root_or_fail());
    // Taken once, so that the number in the id and the updated time agree: "Trip" at 1700000000
    // gets the id "plan:1700000000-trip".
    uint64_t now = now_seconds();
    Item item;
    item.id = fmt::format("plan:{}-{}", now, title_slug(title));
    item.app = "library";
    item.kind = kind;
    item.title = std::string(base::trim(title));
    item.status = MediaStatus::Planned;
    item.tags = std::move(tags);
    item.date = std::string(base::trim(date));
    item.notes = std::string(base::trim(notes));
    item.updated = now;
    return save_item(root, std::move(item));
}

base::Result<Item> fulfil_plan_item(std::string_view plan_id, std::string_view made_id) {
    fs::path root = TRY(root_or_fail());
    // Writing the made item and then removing the plan's file would remove what was just
    // written when both are one file.
    auto refuse_self = [&] {
        return base::fail(fmt::format("{} is the planned idea itself: give the id of the item made for it", plan_id));
    };
    // Equal ids are refused before anything is locked or read.
    if (plan_id == made_id) return refuse_self();
    auto lock = TRY(detail::lock_folder(root, false));
    Item plan = TRY(load_item(root, plan_id));
    if (plan.status != MediaStatus::Planned) return base::fail(fmt::format("{} isn't a planned idea", plan_id));
    Item made = TRY(load_item(root, made_id));
    // Two different ids can still lead to one file name, so the names are compared as well.
    if (item_file_name(made.id) == item_file_name(plan_id)) return refuse_self();

    // The plan's notes come first, then a blank line, then the item's own; if either side is
    // empty, the other stands alone.
    if (made.notes.empty()) made.notes = plan.notes;
    else if (!plan.notes.empty()) made.notes = plan.notes + "\n\n" + made.notes;
    for (const std::string& tag : plan.tags)
        if (std::find(made.tags.begin(), made.tags.end(), tag) == made.tags.end()) made.tags.push_back(tag);
    for (const Link& link : plan.links) {
        // Links are compared by target only. Where both items link to the same target, the made
        // item's link is kept and the plan's is dropped.
        bool held = std::any_of(made.links.begin(), made.links.end(),
                                [&](const Link& own) { return own.target == link.target; });
        if (!held) made.links.push_back(link);
    }
    made.updated = now_seconds();
    // The write comes before the removal, so a failed write leaves the plan in the folder with its
    // notes, tags and links.
    TRYV(detail::write_item_locked(root, made));
    TRYV(detail::remove_item_locked(root, plan_id));
    return made;
}

bool is_item_date_text(std::string_view text) {
    // The length picks the form: 10 characters for a day, 16 for a day with hour and minute. A
    // text with seconds or a time zone has another length and is refused.
    if (text.size() == 10) return is_day_text(text);
    if (text.size() != 16 || text[10] != 'T' || text[13] != ':') return false;
    int hour, minute;
    // The order matters: the lengths are known by now, and hour and minute are compared only after
    // digits has filled them.
    return is_day_text(text.substr(0, 10)) && digits(text, 11, 2, hour) && digits(text, 14, 2, minute) &&
           hour < 24 && minute < 60;
}

base::Result<void> move_item_to_date(std::string_view id, std::string_view date) {
    // Looked up first so that a missing library folder is reported before a bad date; change_item
    // finds the folder again for itself.
    TRY(root_or_fail());
    std::string_view trimmed = base::trim(date);
    if (!is_item_date_text(trimmed))
        return base::fail(fmt::format("a date is like 2026-11-05 or 2026-11-05T09:00, not {}", trimmed));
    return change_item(id, [&](Item& item) -> base::Result<void> {
        // The kind is known only once the item is loaded, so this test sits inside the change; its
        // failure leaves the item unwritten.
        if (is_post(item.kind)) return base::fail("a post's date is in its own file: move it in Harborline");
        item.date = std::string(trimmed);
        return {};
    });
}

base::Result<void> set_item_tags(std::string_view id, const std::vector<std::string>& tags) {
    return change_item(id, [&](Item& item) -> base::Result<void> {
        // The new list replaces the old one whole, so an empty list clears the tags. Repeated tags
        // are kept.
        item.tags.clear();
        for (const std::string& tag : tags)
            if (auto t = base::trim(tag); !t.empty()) item.tags.emplace_back(t);
        return {};
    });
}

base::Result<void> set_item_notes(std::string_view id, std::string_view notes) {
    return change_item(id, [&](Item& item) -> base::Result<void> {
        // Blank notes clear the stored ones.
        item.notes = std::string(base::trim(notes));
        return {};
    });
}

base::Result<std::vector<Item>> add_library_files(const std::vector<fs::path>& paths) {
    fs::path root = TRY(root_or_fail());
    // Listed once, before the loop; items saved during this call are not in it.
    const std::vector<Item> known = library_list_items(root);
    std::vector<Item> added;
    for (const fs::path& path : paths) {
        auto kind = kind_from_extension(path);
        if (!kind) continue;
        // A path counts as held when any file of any item matches it, not just an item's first
        // file.
        bool held = std::any_of(known.begin(), known.end(), [&](const Item& item) {
            return std::any_of(item.files.begin(), item.files.end(),
                               [&](const File& file) { return same_file_path(file.path, path); });
        });
        if (held) continue;
        Item item;
        item.id = "library:" + path_text(path);
        item.app = "library";
        item.kind = *kind;
        item.title = path.has_filename() ? path_text(path.stem()) : std::string();
        item.status = MediaStatus::Ready;
        item.files.push_back(File{path, role_of(*kind)});
        item.date = today_text();
        item.updated = now_seconds();
        // A failed save ends the call with its error; the items saved before it stay in the
        // library.
        added.push_back(TRY(save_item(root, std::move(item))));
    }
    return added;
}

std::optional<MediaKind> kind_from_extension(const fs::path& path) {
    std::string ext = path.extension().native();
    // extension() includes the dot, so fewer than 2 characters means no extension or a bare dot. A
    // file named just ".mp4" has none either, since a leading dot starts the name.
    if (ext.size() < 2 || !base::is_valid_utf8(ext)) return std::nullopt;
    std::string word = base::to_lower(std::string_view(ext).substr(1));
    static constexpr std::array<std::pair<std::string_view, MediaKind>, 18> table{{
        {"mp4", MediaKind::Video}, {"mov", MediaKind::Video}, {"m4v", MediaKind::Video},
        {"mkv", MediaKind::Video}, {"webm", MediaKind::Video}, {"gif", MediaKind::Video},
        {"mp3", MediaKind::Audio}, {"wav", MediaKind::Audio}, {"m4a", MediaKind::Audio},
        {"aac", MediaKind::Audio}, {"ogg", MediaKind::Audio}, {"flac", MediaKind::Audio},
        {"opus", MediaKind::Audio}, {"png", MediaKind::Image}, {"jpg", MediaKind::Image},
        {"jpeg", MediaKind::Image}, {"webp", MediaKind::Image}, {"heic", MediaKind::Image},
    }};
    for (const auto& [name, kind] : table)
        if (name == word) return kind;
    return std::nullopt;
}

}  // namespace shellworks::library
