#pragma once
// The caption side files of an export, as the publishing of takes lists them with the export.

#include <array>
#include <filesystem>

namespace vesperlark::core {

// "<export>.srt", "<export>.vtt" (the extension replaced) and "<stem>.chapters.txt" beside it.
// Only computed: nothing is read, and the files need not exist.
std::array<std::filesystem::path, 3> caption_file_paths(const std::filesystem::path& export_path);

}  // namespace vesperlark::core
