#pragma once
// Every take of the take library as an item of the shared media library, so that the library
// views and the sibling applications see the takes with their state, day and files. Plain
// blocking functions: every failure is dropped, and the next publish or sync tries again.

#include <filesystem>
#include <vector>

#include "shellworks/library/store.hpp"

namespace vesperlark::publish {

using shellworks::library::FolderEntry;

// "vesperlark:" and the folder's path: the item of the take in that folder.
std::string take_item_id(const std::filesystem::path& take_folder);

// A new take, before its capture starts: recording, no files, dated today.
void register_take_in_library(const std::filesystem::path& take_folder);

// Brings the take's item up to date from what lies in and beside its folder: the status from
// project.json and the exports, the day of the newest of them, the recording, exports and their
// caption files. A folder that is gone loses its item.
void publish_take(const std::filesystem::path& take_folder);

// Publishes every take folder that holds a recording, keeps the items of folders registered
// before their recording exists, and removes this application's items whose takes are gone.
// A take library folder that can't be listed changes nothing: its takes may still exist.
void sync_takes_to_library();

// The take library folder's entries, files too, with their modification times, sorted by path
// then time; empty when the folder can't be listed. What the window watches for changes.
std::vector<FolderEntry> list_take_folders();

}  // namespace vesperlark::publish
