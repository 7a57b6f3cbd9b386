// Whole frames as the export composes them, from a project, its pointer events and a decoded
// recording frame, compared with the committed pictures under tests/data/golden by PSNR.
// VESPERLARK_UPDATE_GOLDEN=1 writes the pictures anew (look at them before committing).

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "render/compose.hpp"
#include "render/masks.hpp"
#include "render/picture.hpp"
#include "render/scene.hpp"
#include "render/tests/image_files.hpp"

namespace vesperlark::render {
namespace {

namespace fs = std::filesystem;

// TEST_DATA_DIR has to come from the build as a string literal. The pictures are read from and
// written to this one directory.
const fs::path kGolden = fs::path(TEST_DATA_DIR) / "golden";

// Stores one opaque pixel through the channel index constants, so the drawing code needs no
// knowledge of the byte order. With alpha 255, premultiplied and straight colours are the same.
void put(uint8_t* p, uint8_t r, uint8_t g, uint8_t b) {
    p[kRed] = r;
    p[kGreen] = g;
    p[kBlue] = b;
    p[kAlpha] = 255;
}

// A recorded desktop: a blue-grey backdrop, a window with a title bar, lines of dark "text",
// a coloured button row and a chart, all from whole-number arithmetic.
PixelBuffer recording_frame(uint32_t w, uint32_t h) {
    PixelBuffer frame = *PixelBuffer::create(w, h);
    // The window's edges, right and bottom exclusive. At 640 × 360 the window spans x 64 to 576
    // and y 36 to 330, and the title bar ends at y 58.
    const uint32_t wx0 = w / 10, wx1 = w - w / 10, wy0 = h / 10, wy1 = h - h / 12;
    const uint32_t bar = wy0 + h / 16;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = frame.data() + (size_t{y} * w + x) * 4;
            if (x < wx0 || x >= wx1 || y < wy0 || y >= wy1) {
                // As y < h and x < w, red stays within 40 to 99 and green within 70 to 119, so the
                // casts lose nothing.
                put(p, static_cast<uint8_t>(40 + 60 * y / h), static_cast<uint8_t>(70 + 50 * x / w), 140);
                continue;
            }
            if (y < bar) {
                // At 640 × 360 the dots repeat every 17 pixels and are 8 wide, which gives four of
                // them before x 128, on rows 40 to 54. The + 1 keeps the divisor above zero in a
                // very narrow frame.
                const bool dot = (x - wx0) % (w / 40 + 1) < w / 80 && x < wx0 + w / 10 && y > wy0 + 3 && y + 3 < bar;
                put(p, dot ? 230 : 60, dot ? 80 : 64, dot ? 70 : 72);
                continue;
            }
            put(p, 248, 248, 246);
            const uint32_t lx = x - wx0, ly = y - bar;
            // The height of a text line, 17 at 360 rows. The + 2 keeps it usable as a divisor and
            // leaves line / 2 at 1 or more in tiny frames.
            const uint32_t line = h / 24 + 2;
            // Text on the left half: words of varying length on every other line.
            if (lx > w / 40 && lx < (wx1 - wx0) / 2 && ly % line < line / 2 && ly > line) {
                // Letters are cells 7 pixels wide, the seventh column blank. Every ninth cell is a
                // gap between words, and the gaps move by 3 cells from one line to the next. The
                // test modulo 5 knocks holes in the cells so that they don't come out as solid
                // blocks.
                const uint32_t word = (lx / 7 + ly / line * 3) % 9;
                if (word != 0 && (lx % 7) < 6 && (lx * 13 + ly / line * 7) % 5 != 0) put(p, 30, 34, 42);
            }
            // Buttons.
            const uint32_t by = (wy1 - bar) * 3 / 4;
            if (ly > by && ly < by + line && lx > w / 40) {
                // At 640 wide the buttons start 71 pixels apart and are 58 wide. The test lx > w /
                // 40 above keeps this unsigned subtraction from wrapping, and k < 3 below keeps
                // the index inside the colour table.
                const uint32_t k = (lx - w / 40) / (w / 9);
                if ((lx - w / 40) % (w / 9) < w / 11 && k < 3) {
                    const uint8_t colours[3][3] = {{37, 99, 235}, {22, 163, 74}, {220, 38, 38}};
                    put(p, colours[k][0], colours[k][1], colours[k][2]);
                }
            }
            // A bar chart on the right half.
            const uint32_t cx = lx - (wx1 - wx0) / 2;
            // On the left half cx has wrapped round to a huge value, so it may be used only behind
            // this test of lx.
            if (lx > (wx1 - wx0) / 2 + w / 40 && ly < by - line) {
                const uint32_t column = cx / (w / 30 + 1);
                // The factor runs from 2 to 12, so a bar takes at most 12/14 of the space and the
                // subtraction below can't wrap. At 360 rows the space is 187: column 0 is 26 high,
                // column 1 is (4 + 2) × 187 / 14 = 80.
                const uint32_t height = (column * 37 % 11 + 2) * (by - line) / 14;
                if (cx % (w / 30 + 1) < w / 45 && ly > by - line - height)
                    put(p, static_cast<uint8_t>(250 - column * 18), static_cast<uint8_t>(120 + column * 9), 40);
            }
        }
    // The pixels were written straight through data(), so the buffer has to be told before it is
    // drawn from.
    frame.mark_dirty();
    return frame;
}

// A picture for the background: soft diagonal bands of warm colours.
fs::path write_background_picture(const fs::path& dir) {
    testing::RgbaImage image{400, 300, std::vector<uint8_t>(400 * 300 * 4)};
    for (uint32_t y = 0; y < 300; ++y)
        for (uint32_t x = 0; x < 400; ++x) {
            uint8_t* q = image.rgba.data() + (size_t{y} * 400 + x) * 4;
            // A band is 40 pixels wide along a row and 20 high down a column. The remainders below
            // keep each channel under 256.
            const uint32_t band = (x + 2 * y) / 40;
            q[0] = static_cast<uint8_t>(180 + (band * 23) % 70);
            q[1] = static_cast<uint8_t>(90 + (band * 41) % 90);
            q[2] = static_cast<uint8_t>(60 + (x * 80) / 400);
            q[3] = 255;
        }
    const fs::path path = dir / "picture.png";
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    EXPECT_TRUE(testing::write_png(path, image));
    return path;
}

// One picture to check. The name becomes both the test's suffix and the PNG's file name, so it
// must be unique and made of letters, digits and underscores; t is in seconds of the recording.
struct Golden {
    std::string name;
    uint32_t recording_width, recording_height;
    double t;
    std::function<void(core::Project&, core::EventLog&)> edit;
};

core::Click left(double t, float x, float y) { return {t, x, y, core::Button::Left}; }

// The pointer rests on the first button from 0.5 s, then moves to the chart, clicking on each.
core::EventLog pointer_events() {
    core::EventLog log;
    // 40 samples a second, with both ends included: 401 samples over the 10 s that the project
    // lasts.
    for (int i = 0; i <= 400; ++i) {
        const double t = i / 40.0;
        float x, y;
        if (t < 0.5) {
            // The pieces join without a jump: at 0.5 s this reaches (0.3, 0.65), where the rest
            // begins, and the later move ends at (0.65, 0.4).
            x = 0.5f - 0.4f * float(t), y = 0.4f + 0.5f * float(t);
        } else if (t < 4) {
            x = 0.3f, y = 0.65f;
        } else if (t < 5) {
            const float u = float(t) - 4;
            x = 0.3f + 0.35f * u, y = 0.65f - 0.25f * u;
        } else {
            x = 0.65f, y = 0.4f;
        }
        log.cursor.push_back({t, x, y});
    }
    // Both clicks fall while the pointer rests, 0.1 s and 0.2 s after it arrived.
    log.clicks = {left(0.6, 0.3f, 0.65f), left(5.2, 0.65f, 0.4f)};
    return log;
}

// The first three times lie 0.1 to 0.15 s after a click and so does that of the zoomed square,
// which puts a click ring into those frames.
const Golden kCases[] = {
    {"colour_source", 640, 360, 0.7,
     [](core::Project& p, core::EventLog&) { p.style.background = core::Background::color("#1e293b"); }},
    {"gradient_landscape_pillarbox", 480, 360, 0.75,
     [](core::Project& p, core::EventLog&) { p.style.aspect = core::Aspect::Landscape16x9; }},
    {"picture_portrait", 640, 360, 5.3,
     [](core::Project& p, core::EventLog&) {
         // The test body looks at the kind alone; it writes its own picture and hands the decoded
         // pixels to prepare_frame.
         p.style.background = core::Background::image("picture.png");
         p.style.aspect = core::Aspect::Portrait9x16;
         p.style.radius = 0.04f;
     }},
    {"square_zoom_click", 640, 360, 5.35,
     [](core::Project& p, core::EventLog&) {
         p.style.aspect = core::Aspect::Square;
         p.style.background = core::Background::gradient("#0f766e", "#f59e0b");
         // At 5.35 s this zoom is under way, centred on the place of the second click.
         p.zooms = {core::Zoom{4.4, 7.5, 2.2f, 0.65f, 0.4f}};
     }},
    {"hidden_solid", 640, 360, 2.0,
     [](core::Project& p, core::EventLog&) {
         p.masks = {core::Mask{1, 3, 0.12f, 0.2f, 0.3f, 0.25f, core::Cover::Solid}};
         p.style.shadow = false;
         p.style.radius = 0;
     }},
    {"hidden_blur", 640, 360, 2.0,
     [](core::Project& p, core::EventLog&) {
         // The two areas don't touch: the first ends at 0.48 of the width, the second starts at
         // 0.55.
         p.masks = {core::Mask{1, 3, 0.12f, 0.2f, 0.36f, 0.4f, core::Cover::Blur},
                    core::Mask{1, 3, 0.55f, 0.15f, 0.3f, 0.3f, core::Cover::Blur}};
         p.style.background = core::Background::color("#e2e8f0");
     }},
    {"glide_after_cut", 640, 360, 6.12,
     [](core::Project& p, core::EventLog&) {
         // The zoom ends inside the removed stretch, so the picture after the cut has none and the
         // camera glides out. At 6.12 s it is 0.12 / 0.3 = 0.4 into the glide, which eases to
         // about 0.32 of the way.
         p.zooms = {core::Zoom{4.4, 5.9, 2, 0.65f, 0.4f}};
         p.removed = {{5.5, 6}};
         p.style.cursor_scale = 2.5f;
     }},
};

class GoldenFrames : public ::testing::TestWithParam<Golden> {};

TEST_P(GoldenFrames, MatchTheCommittedPicture) {
    const Golden& g = GetParam();
    std::string pattern = (fs::temp_directory_path() / "render-golden-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern names the directory only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;

    core::EventLog log = pointer_events();
    // The log given here is empty, so the clicks can't lead to zooms; a case that wants a zoom
    // sets it in edit.
    core::Project project = core::Project::create(10, g.recording_width, g.recording_height, {});
    // The edits must come before the scene is made, because the scene derives its pointer path and
    // cut joins from them.
    g.edit(project, log);
    const Scene scene = Scene::create(project, log);
    const auto [width, height] = output_size(scene, 480);

    // Declared outside the branch because prepare_frame is given a pointer to it: the picture has
    // to live until the frame is composed.
    std::optional<PixelBuffer> picture;
    if (project.style.background.kind == core::Background::Kind::Image) {
        auto loaded = load_background_picture(write_background_picture(dir));
        ASSERT_TRUE(loaded) << loaded.error().message;
        picture = std::move(*loaded);
    }
    auto prepared = prepare_frame(scene, width, height, picture ? &*picture : nullptr);
    ASSERT_TRUE(prepared) << prepared.error().message;

    PixelBuffer source = recording_frame(g.recording_width, g.recording_height);
    // The areas are hidden in the recording's own pixels, before the camera scales them, so a
    // cover moves and grows with what it hides. Masks and camera must use the same time.
    apply_masks(source.bytes(), source.width(), source.height(), project.masks, g.t);
    source.mark_dirty();
    const FrameLayout layout = camera_at(scene, g.t, width, height);
    PixelBuffer out = *PixelBuffer::create(width, height);
    compose_frame(*prepared, layout, source, out);
    const testing::RgbaImage frame = testing::to_rgba(out);
    fs::remove_all(dir);

    const fs::path golden = kGolden / (g.name + ".png");
    // Whether the variable is set is what counts, so a value of 0 writes as well. The new file is
    // then read back and compared like a committed one.
    if (std::getenv("VESPERLARK_UPDATE_GOLDEN")) {
        fs::create_directories(kGolden);
        ASSERT_TRUE(testing::write_png(golden, frame));
    }
    const auto expected = testing::read_png(golden);
    ASSERT_TRUE(expected) << "no golden picture " << golden;
    ASSERT_EQ(expected->width, width);
    ASSERT_EQ(expected->height, height);
    // 40 dB allows a mean squared error of 255² / 10⁴, about 6.5, or roughly 2.5 levels a channel.
    // That leaves room for small differences in rounding.
    EXPECT_GE(testing::psnr(frame, *expected), 40.0) << g.name;
}

INSTANTIATE_TEST_SUITE_P(Frames, GoldenFrames, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Golden>& info) { return info.param.name; });

}  // namespace
}  // namespace vesperlark::render
