#pragma once
// Saving an application's items over what the library holds, the rule that keeps a status set
// by hand, and taking items out.

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shellworks/library/item.hpp"

namespace shellworks::library {

// Merges the item with the stored one (tags, links, notes and address added elsewhere stay; a
// medium keeps a status set by hand until its application's own status moves past it) and
// writes it only when something changed. The result is the item the file now holds.
// A stored file that is missing or holds no item text is replaced; any other failure to read it
// fails the save and leaves the file alone.
base::Result<Item> save_item(const std::filesystem::path& folder, Item item);
// save_item into the library folder.
base::Result<Item> save_app_item(Item item);

// A person's status: `manual` set, dated today. The item must exist.
base::Result<void> set_item_status_by_hand(std::string_view id, MediaStatus status);

// Removes the item's file; an item that is gone already counts as removed.
base::Result<void> delete_item(std::string_view id);

// Deletes the items of `app` whose id begins with `prefix` and is not in `keep`; stops at the
// first failure.
base::Result<void> prune_app_items(std::string_view app, std::string_view prefix, const std::set<std::string>& keep);

}  // namespace shellworks::library
