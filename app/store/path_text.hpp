#pragma once
// The pieces of a path's final name as the take store reads them: the final name (none for
// a path ending in "..", the root or nothing), and its extension after the last full stop
// unless that full stop begins the name.

#include <filesystem>
#include <optional>
#include <string>

namespace vesperlark::store {

std::optional<std::string> final_name(const std::filesystem::path& path);
// The folder that holds the path's final name ("" for a bare name); none for the root.
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path);
std::optional<std::string> extension_of(const std::string& name);
std::string stem_of(const std::string& name);

}  // namespace vesperlark::store
