/*
 * Derives the side-file paths purely from the export's path.
 */
#include "core/caption_files.hpp"

namespace vesperlark::core {

std::array<std::filesystem::path, 3> caption_file_paths(const std::filesystem::path& export_path) {
    std::filesystem::path srt = export_path;
    srt.replace_extension("srt");
    std::filesystem::path vtt = export_path;
    vtt.replace_extension("vtt");
    // The stem loses only the last extension: "take.v2.mp4" gives "take.v2.chapters.txt".
    std::filesystem::path chapters = export_path.parent_path() / (export_path.stem().native() + ".chapters.txt");
    return {srt, vtt, chapters};
}

}  // namespace vesperlark::core
