/*
 * Merges an item with its stored file, writes the result, and takes items out again. Reading,
 * merging, comparing and writing happen under one folder lock, so another writer that takes the
 * lock can't slip in between. The lock isn't re-entrant: code that holds it must not call
 * save_item or delete_item, and prune_app_items therefore holds none while it deletes.
 */
#include "shellworks/library/save.hpp"

#include <algorithm>

#include "shellworks/library/folder_lock.hpp"
#include "shellworks/library/store.hpp"

namespace shellworks::library {
namespace fs = std::filesystem;

namespace {

void merge_with_stored(Item& item, const Item& stored) {
    for (const std::string& tag : stored.tags)
        if (std::find(item.tags.begin(), item.tags.end(), tag) == item.tags.end()) item.tags.push_back(tag);
    for (const Link& link : stored.links) {
        // Links are the same when their targets are; the incoming item's version then wins.
        bool held = std::any_of(item.links.begin(), item.links.end(),
                                [&](const Link& own) { return own.target == link.target; });
        if (!held) item.links.push_back(link);
    }
    if (item.notes.empty()) item.notes = stored.notes;
    if (!item.url) item.url = stored.url;
    // A post's status and date are its publisher's; a medium keeps what the file holds unless
    // the application says something new that is beyond it.
    if (!is_post(item.kind)) {
        // If the application repeats the status it gave last time, the stored one stays, even a
        // lower one set by hand. A different status wins only when it comes after the stored one
        // in the enum's order.
        bool same_as_last_time = stored.auto_status && *stored.auto_status == item.status;
        if (same_as_last_time || stored.status >= item.status) {
            item.status = stored.status;
            item.manual = stored.manual;
            item.date = stored.date;
        }
    }
    // Taken over so that the comparison in save_item isn't upset by the time alone.
    item.updated = stored.updated;
}

}  // namespace

base::Result<Item> save_item(const fs::path& folder, Item item) {
    // Recorded before the merge, which may replace the status; the next save compares with it.
    item.auto_status = item.status;
    auto lock = TRY(detail::lock_folder(folder, true));
    auto stored = TRY(detail::read_stored_item(folder, item.id));
    if (stored) {
        merge_with_stored(item, *stored);
        if (item == *stored) return item;
    }
    item.updated = now_seconds();
    TRYV(detail::write_item_locked(folder, item));
    return item;
}

base::Result<Item> save_app_item(Item item) {
    auto root = library_root();
    if (!root) return base::fail(std::string(no_library_folder));
    return save_item(*root, std::move(item));
}

base::Result<void> set_item_status_by_hand(std::string_view id, MediaStatus status) {
    auto root = library_root();
    if (!root) return base::fail(std::string(no_library_folder));
    auto lock = TRY(detail::lock_folder(*root, false));
    Item item = TRY(load_item(*root, id));
    item.status = status;
    // auto_status stays as it was, so the application's next save of that same status keeps this
    // one.
    item.manual = true;
    item.date = today_text();
    item.updated = now_seconds();
    return detail::write_item_locked(*root, item);
}

base::Result<void> delete_item(std::string_view id) {
    auto root = library_root();
    // Without a library folder there is nothing to remove, so this succeeds where a save fails.
    if (!root) return {};
    auto lock = TRY(detail::lock_folder(*root, false));
    return detail::remove_item_locked(*root, id);
}

base::Result<void> prune_app_items(std::string_view app, std::string_view prefix, const std::set<std::string>& keep) {
    auto root = library_root();
    if (!root) return {};
    for (const Item& item : library_list_items(*root)) {
        if (item.app != app || !item.id.starts_with(prefix) || keep.contains(item.id)) continue;
        TRYV(delete_item(item.id));
    }
    return {};
}

}  // namespace shellworks::library
