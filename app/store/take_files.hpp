#pragma once
// File names around a take: export names typed by a person, the export files that belong to
// a take, copies of songs and pictures inside a take folder, and the CSS of its background.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "core/project.hpp"

namespace vesperlark::store {

// Appends text to output with every control character and each of / \ : * ? " < > | replaced
// by "-"; the character count stays the same.
void sanitize_file_name(std::string_view text, std::string& output);

// The export name made of a typed name (an ending ".mp4", or ".gif" for a GIF, dropped), or
// none when nothing usable remains.
std::optional<std::string> clean_export_name(std::string_view typed, bool gif);

// folder / "name.mp4" (or ".gif"). Nothing is tested or created.
std::filesystem::path export_path(const std::filesystem::path& folder, std::string_view name, bool gif);

// True for a regular file "{take}.mp4", "{take}.gif" or "{take} …" with one of those extensions.
bool is_take_export(std::string_view take_name, const std::filesystem::path& path);

// The take's exports lying beside its folder, in byte order of their names.
std::vector<std::filesystem::path> list_take_exports(const std::filesystem::path& take_folder);

// Copies the file into the take folder as "{prefix}-{milliseconds since 1970}.{ext}" and
// gives that name.
base::Result<std::string> copy_into_take(const std::filesystem::path& take_folder, const std::filesystem::path& source,
                                         std::string_view prefix);

// The CSS background behind the preview.
std::string background_css(const core::Background& background, const std::optional<std::string>& url);

}  // namespace vesperlark::store
