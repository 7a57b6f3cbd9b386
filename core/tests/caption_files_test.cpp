/*
 * Checks the three names caption_file_paths gives for an export: just the last extension goes, so
 * "Demo 2.final.gif" keeps its ".final".
 */
#include "core/caption_files.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace core = vesperlark::core;

TEST(CaptionFilePaths, ThreeSideFilesOfAnExport) {
    struct Case {
        std::string path;
        std::array<std::string, 3> paths;
    };
    const std::vector<Case> cases = {
        {"/v/Demo.mp4", {"/v/Demo.srt", "/v/Demo.vtt", "/v/Demo.chapters.txt"}},
        {"/v/Demo 2.final.gif", {"/v/Demo 2.final.srt", "/v/Demo 2.final.vtt", "/v/Demo 2.final.chapters.txt"}},
        {"Demo", {"Demo.srt", "Demo.vtt", "Demo.chapters.txt"}},
    };
    for (const Case& c : cases) {
        auto paths = core::caption_file_paths(c.path);
        // Compared by position, so the order SubRip, WebVTT, chapters is checked too.
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(paths[i].native(), c.paths[i]) << c.path;
    }
}
