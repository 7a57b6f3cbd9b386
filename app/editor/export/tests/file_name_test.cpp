// The default export name and the output's place beside the take folder.

#include <gtest/gtest.h>

#include "app/editor/export/file_name.hpp"
#include "app/editor/export/job.hpp"

using namespace vesperlark;
using namespace vesperlark::editor::export_panel;
using exporting::ExportOptions;

// The order is take name, size, frame rate, shape, speed, pauses, muted, time. The shape is left
// out for Source and "muted" appears only when set, while the speed is written even at 1x. An MP4
// of 1920, 2560 or 3840 becomes 1080p, 1440p or 4K; 1280 has no such name and stays in pixels.
TEST(ExportFileName, PartsInTheirOrder) {
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so month 0 has to come out as "01".
    t.tm_year = 2026 - 1900, t.tm_mon = 0, t.tm_mday = 2, t.tm_hour = 10, t.tm_min = 11, t.tm_sec = 12;
    struct Case {
        ExportOptions options;
        core::Aspect shape;
        double speed;
        bool pauses_cut;
        const char* expected;
    } cases[] = {
        {{.size = 1920, .fps = 30}, core::Aspect::Source, 1, false, "Demo 1080p 30fps 1x with blanks (exported 2026-01-02 10.11.12)"},
        {{.size = 960, .fps = 15, .gif = true}, core::Aspect::Source, 1, false, "Demo 960px 15fps 1x with blanks (exported 2026-01-02 10.11.12)"},
        {{.size = 2560, .fps = 60, .mute = true}, core::Aspect::Square, 1.5, true,
         "Demo 1440p 60fps 1x1 1.5x blanks cut muted (exported 2026-01-02 10.11.12)"},
        {{.size = 3840, .fps = 30}, core::Aspect::Landscape16x9, 2, false, "Demo 4K 30fps 16x9 2x with blanks (exported 2026-01-02 10.11.12)"},
        {{.size = 1280, .fps = 30}, core::Aspect::Portrait9x16, 0.5, false, "Demo 1280px 30fps 9x16 0.5x with blanks (exported 2026-01-02 10.11.12)"},
        {{.size = 1920, .fps = 30}, core::Aspect::Source, 1.25, false, "Demo 1080p 30fps 1.25x with blanks (exported 2026-01-02 10.11.12)"},
        // Captions play no part; a GIF's size is always in pixels.
        {{.size = 1920, .fps = 10, .captions = exporting::CaptionsMode::Burned, .gif = true}, core::Aspect::Source, 1, false,
         "Demo 1920px 10fps 1x with blanks (exported 2026-01-02 10.11.12)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(export_file_name("Demo", c.options, c.shape, c.speed, c.pauses_cut, t), c.expected);
}

// The time is written with dots because Windows file names can't hold colons. Empty options give
// the defaults, 1080p at 30 fps.
TEST(ExportFileName, TimeWithLeadingZeros) {
    std::tm t{};
    t.tm_year = 2026 - 1900, t.tm_mon = 2, t.tm_mday = 3, t.tm_hour = 9, t.tm_min = 5, t.tm_sec = 7;
    EXPECT_EQ(export_file_name("Take", {}, core::Aspect::Source, 1, false, t),
              "Take 1080p 30fps 1x with blanks (exported 2026-03-03 09.05.07)");
}

// The text is plain decimal even where a general float format would switch to an exponent, as in
// 1e-05 for the last case.
TEST(ExportFileName, ShortestFloatTexts) {
    EXPECT_EQ(plain_float(42.5f), "42.5");
    EXPECT_EQ(plain_float(100.0f), "100");
    EXPECT_EQ(plain_float(0.0f), "0");
    EXPECT_EQ(plain_float(0.00001f), "0.00001");
}

// The ending is appended, not swapped in: replacing the extension of "clip.v2" would give
// clip.gif. A trailing slash on the take folder is ignored; taken literally, its parent path would
// be the take folder itself and the video would land inside it.
TEST(ExportOutput, BesideTheTakeFolder) {
    EXPECT_EQ(export_output_path("/takes/Demo", "Demo 1080p 30fps 1x with blanks (exported 2026-01-02 10.11.12)", false),
              "/takes/Demo 1080p 30fps 1x with blanks (exported 2026-01-02 10.11.12).mp4");
    EXPECT_EQ(export_output_path("/takes/Demo", "clip.v2", true), "/takes/clip.v2.gif");
    EXPECT_EQ(export_output_path("/takes/Demo/", "clip", false), "/takes/clip.mp4");
}
