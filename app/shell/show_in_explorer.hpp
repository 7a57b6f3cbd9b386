#pragma once
// "Show in folder": the sidebar's, the old-name banner's and the export panel's way to a file.

#include <filesystem>

namespace vesperlark::shell {

// Shows the file selected in the file manager; reports nothing.
void show_in_explorer(const std::filesystem::path& path);

}  // namespace vesperlark::shell
