#pragma once
// settings.json in the data folder: loaded with defaults, saved whole and atomically.
// An unreadable file means the defaults; a failed save leaves the old file in place and says
// why, so that the window can say so and show what is stored.

#include <filesystem>
#include <optional>

#include "base/result.hpp"
#include "core/settings.hpp"

namespace vesperlark::appdata {

// The local application-data folder joined with the data folder's name and "settings.json";
// none when that folder can't be had (no fallback to the working folder here).
std::optional<std::filesystem::path> settings_path();

// The stored settings, or the defaults when there is no file or it can't be read or parsed.
// `source` always comes back as Screen: what the record button records is not remembered.
core::Settings load_settings();

// Writes the whole record to a temporary sibling and renames it over settings.json, so that a
// reader on another thread or process sees the old or the new record, never a part. Without a
// data folder nothing is saved, and that is no failure. The failure carries the system's text.
base::Result<void> save_settings(const core::Settings& settings);

}  // namespace vesperlark::appdata
