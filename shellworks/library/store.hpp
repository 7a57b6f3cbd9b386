#pragma once
// The library folder: where it is, one file per item named by the FNV-1a hash of its id,
// whole-file replacement through a temporary sibling, listing, and the change fingerprint.
//
// Several processes (the window, `mcp`, the sibling applications) and their threads use the
// folder at once. Readers need no lock: a file is only ever replaced whole by a rename. Every
// change of an item is a read-merge-write held under one lock for that operation alone: a
// process-wide mutex and an flock on "<folder>.lock" beside the folder (not in it, so that the
// listing and the fingerprint never see it).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shellworks/library/item.hpp"

namespace shellworks::library {

using TimePoint = std::chrono::system_clock::time_point;

// The error text of every writing operation when there is no library folder.
inline constexpr std::string_view no_library_folder = "no settings folder on this computer";

// QUORVANE_LIBRARY when present (its value as it stands), else "quorvane/library" under the
// user's data folder ($XDG_DATA_HOME, by default ~/.local/share); none without a home.
std::optional<std::filesystem::path> library_root();

// "0123456789abcdef.json": the 64-bit FNV-1a hash of the id's bytes.
uint64_t fnv1a_64(std::string_view bytes);
std::string item_file_name(std::string_view id);
std::filesystem::path item_file_path(const std::filesystem::path& folder, std::string_view id);

// The most an item file may hold; a larger file is no item, and is told as unreadable.
inline constexpr size_t item_file_limit = size_t(16) << 20;
// The one sentence every tool and view gives for an item file over that bound.
std::string item_file_too_large(std::string_view file_name);

// The item with that id in the library, or none (no folder, unreadable file, no item text).
std::optional<Item> get_item(std::string_view id);
// The same, but a file over the bound is a failure that says so rather than no item.
base::Result<std::optional<Item>> find_item(std::string_view id);
// The item with that id in the folder, or why not: the system's error or the reader's.
base::Result<Item> load_item(const std::filesystem::path& folder, std::string_view id);
std::optional<Item> read_item_file(const std::filesystem::path& path);

// Writes the item's file unconditionally, replacing it whole; the folder is made when missing.
base::Result<void> write_item_file(const std::filesystem::path& folder, const Item& item);

// Every item of the folder: date text descending, then `updated` descending, else as listed.
// The parsed items are kept per folder and file; a listing stats every entry and reads again
// only the files whose inode, size or times changed since the last one.
std::vector<Item> library_list_items(const std::filesystem::path& folder);
std::vector<Item> list_all_items();

// A listing that shares its items with the store's cache: copying it, or listing again while
// no file changed, copies no item, and an item whose file didn't change is the same object as
// in the listing before.
class ItemList {
public:
    using Shared = std::vector<std::shared_ptr<const Item>>;

    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Item;
        using difference_type = std::ptrdiff_t;
        using pointer = const Item*;
        using reference = const Item&;
        iterator() = default;
        explicit iterator(Shared::const_iterator at) : at_(at) {}
        reference operator*() const { return **at_; }
        pointer operator->() const { return at_->get(); }
        iterator& operator++() {
            ++at_;
            return *this;
        }
        iterator operator++(int) {
            iterator was = *this;
            ++at_;
            return was;
        }
        bool operator==(const iterator&) const = default;

    private:
        Shared::const_iterator at_;
    };

    ItemList() = default;
    explicit ItemList(std::shared_ptr<const Shared> items) : items_(std::move(items)) {}
    ItemList(std::vector<Item> items);
    ItemList(std::initializer_list<Item> items) : ItemList(std::vector<Item>(items)) {}

    size_t size() const { return items_ ? items_->size() : 0; }
    bool empty() const { return size() == 0; }
    const Item& operator[](size_t i) const { return *(*items_)[i]; }
    // The same item object for as long as its file doesn't change.
    const std::shared_ptr<const Item>& shared(size_t i) const { return (*items_)[i]; }
    iterator begin() const { return items_ ? iterator(items_->begin()) : iterator(); }
    iterator end() const { return items_ ? iterator(items_->end()) : iterator(); }
    std::vector<Item> to_vector() const;

    friend bool operator==(const ItemList& a, const ItemList& b);

private:
    std::shared_ptr<const Shared> items_;
};

// list_all_items as an ItemList.
ItemList library_items();

struct LibraryListing {
    std::vector<Item> items;
    // One sentence per item file over the bound (item_file_too_large).
    std::vector<std::string> unreadable;
};
LibraryListing library_listing(const std::filesystem::path& folder);
// The unreadable files of the library folder's last listing in this process; reads nothing.
std::vector<std::string> unreadable_item_files();

// A cheap fingerprint of the library folder's entries (names and modification times); reads no
// file. 0 without a folder, for a missing or empty one.
uint64_t library_stamp();

struct FolderEntry {
    std::filesystem::path path;
    std::optional<TimePoint> modified;
    bool operator==(const FolderEntry&) const = default;
};
// The folder's direct entries sorted by path, then time; empty when it can't be listed.
std::vector<FolderEntry> list_folder_entries(const std::filesystem::path& folder);

// Links followed; none when the metadata can't be read.
std::optional<TimePoint> file_modified_time(const std::filesystem::path& path);

// Local dates as "%Y-%m-%d".
std::string today_text();
std::string day_text_of(TimePoint time);

// Paths compared component by component: "/" and "\" both separate, repeated and trailing
// separators and "." components don't count, a drive letter is compared in either case.
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);
// Orders paths by the same components, each by its bytes.
bool path_less(const std::filesystem::path& a, const std::filesystem::path& b);
// Equal paths, or both resolve on disk to the same canonical path.
bool same_file_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace shellworks::library
