#pragma once
// The library's own edits, which no owning application makes: planned ideas and their
// fulfilment, dates, tags, notes, and files added from the disk as items of their own.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "shellworks/library/item.hpp"

namespace shellworks::library {

// Lower-cased, every character but letters and numbers turned into "-" ("My Demo: Part 2" gives
// "my-demo--part-2").
std::string title_slug(std::string_view title);

// A planned idea of the library, id "plan:<now>-<slug>", saved with save_item. The date is the
// caller's to check.
base::Result<Item> plan_item(MediaKind kind, std::string_view title, std::string_view date, std::string_view notes,
                             std::vector<std::string> tags);

// Hands the plan's notes, tags and links to the made item, writes it and removes the plan.
base::Result<Item> fulfil_plan_item(std::string_view plan_id, std::string_view made_id);

// "%Y-%m-%d" or "%Y-%m-%dT%H:%M" after trimming, a real date and time of day.
bool is_item_date_text(std::string_view text);

// A medium's new date; posts keep theirs.
base::Result<void> move_item_to_date(std::string_view id, std::string_view date);

// The tags trimmed, empty ones left out, in their order.
base::Result<void> set_item_tags(std::string_view id, const std::vector<std::string>& tags);
base::Result<void> set_item_notes(std::string_view id, std::string_view notes);

// Each path with a media extension that no item holds yet becomes a ready item of the library.
// The result: the items saved, in the order of the paths.
base::Result<std::vector<Item>> add_library_files(const std::vector<std::filesystem::path>& paths);

// By the file name's last extension, in either case: video, audio or image; none otherwise.
std::optional<MediaKind> kind_from_extension(const std::filesystem::path& path);

}  // namespace shellworks::library
