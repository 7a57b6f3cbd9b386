// Frames composed in yuv420p against the same frames drawn by the rasteriser and converted:
// what a viewer sees must not change with the road the frame took.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "export/commands.hpp"
#include "export/tests/take_fixture.hpp"
#include "export/yuv.hpp"
#include "render/compose.hpp"
#include "render/compose_yuv.hpp"
#include "render/masks.hpp"
#include "render/scene.hpp"

namespace ex = vesperlark::exporting;
namespace core = vesperlark::core;
namespace render = vesperlark::render;
namespace fs = std::filesystem;
using export_test::TempFolder;

namespace {

using Bytes = std::vector<uint8_t>;

// How far two yuv420p pictures part, plane by plane.
struct Parting {
    int luma_most = 0;
    double luma_mean = 0;
    int chroma_most = 0;
    double chroma_mean = 0;
    double luma_far = 0;    // the share of luma samples more than 2 apart
    double chroma_far = 0;  // the share of chroma samples more than 8 apart
};

std::ostream& operator<<(std::ostream& out, const Parting& p) {
    return out << "luma most " << p.luma_most << " mean " << p.luma_mean << " far " << p.luma_far << ", chroma most "
               << p.chroma_most << " mean " << p.chroma_mean << " far " << p.chroma_far;
}

Parting parting(const Bytes& a, const Bytes& b, uint32_t width, uint32_t height) {
    Parting p;
    const size_t luma = size_t{width} * height;
    size_t far = 0, luma_far = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const int d = std::abs(int(a[i]) - int(b[i]));
        if (i < luma) {
            p.luma_most = std::max(p.luma_most, d);
            p.luma_mean += d;
            luma_far += d > 2;
        } else {
            p.chroma_most = std::max(p.chroma_most, d);
            p.chroma_mean += d;
            far += d > 8;
        }
    }
    p.luma_mean /= double(luma);
    p.chroma_mean /= double(luma / 2);
    p.chroma_far = double(far) / double(luma / 2);
    p.luma_far = double(luma_far) / double(luma);
    return p;
}

// The rasteriser's road: the decoded frame as its pixels, composed, converted for the encoder.
Bytes composed_as_pixels(const render::PreparedFrame& prepared, const render::FrameLayout& layout, const Bytes& source,
                         uint32_t sw, uint32_t sh) {
    Bytes pixels(size_t{sw} * sh * 4);
    ex::yuv420p_to_bgra(source, sw, sh, pixels, ex::DecodedMatrix::Bt709);
    auto picture = render::PixelBuffer::wrap(pixels, sw, sh);
    const uint32_t width = prepared.background.width(), height = prepared.background.height();
    auto output = render::PixelBuffer::create(width, height);
    render::compose_frame(prepared, layout, *picture, *output);
    Bytes yuv(ex::yuv420p_size(width, height));
    ex::bgra_to_yuv420p(output->bytes(), width, height, yuv);
    return yuv;
}

struct Take {
    explicit Take(const char* tag) : folder(tag) {}
    TempFolder folder;
    fs::path take = export_test::make_take(folder.path());
    core::Project project = *core::Project::load(take / "project.json");
};

// Decoded frames of the test take (BT.709, TV range) at the given size, 20 a second.
std::vector<Bytes> decoded_frames(const fs::path& recording, uint32_t dw, uint32_t dh) {
    const std::string raw =
        export_test::run_program("ffmpeg", ex::decoder_arguments(recording, 20, dw, dh, ex::DecodedMatrix::Bt709, true))
            .output;
    const size_t bytes = ex::yuv420p_size(dw, dh);
    std::vector<Bytes> frames;
    for (size_t at = 0; at + bytes <= raw.size(); at += bytes)
        frames.emplace_back(raw.begin() + at, raw.begin() + at + bytes);
    return frames;
}

// Every kind of frame the export draws: the recording scaled down and up (a zoom), a rounded
// box with a shadow, the pointer and a click ring, a box with square corners and none of them.
TEST(YuvFrame, ComposedAsTheRasteriserComposesIt) {
    Take t("yuv-compose");
    struct Case {
        const char* what;
        double time;
        uint32_t target;   // the output's longer side
        float radius;      // of the box's corners, a share of its size
        bool marks;        // the pointer and its clicks shown
    };
    const Case cases[] = {
        {"a click's ring, scaled down", 0.55, 256, 0.05f, true},
        {"zoomed in, a click's ring", 2.6, 320, 0.05f, true},
        {"zoomed in, enlarged", 2.9, 640, 0.1f, true},
        {"square corners, no pointer", 0.2, 320, 0.0f, false},
        {"scaled up, the pointer alone", 3.5, 480, 0.02f, true},
    };
    bool saw_ring = false, saw_pointer = false, saw_zoom = false;
    for (const Case& c : cases) {
        core::Project project = t.project;
        project.style.radius = c.radius;
        const render::Scene scene =
            render::Scene::create(project, c.marks ? core::load_events(t.take / "events.json") : core::EventLog{});
        const auto [width, height] = render::output_size(scene, c.target);
        const render::PreparedFrame prepared = *render::prepare_frame(scene, width, height, nullptr);
        Bytes background(ex::yuv420p_size(width, height));
        ex::bgra_to_yuv420p(prepared.background.bytes(), width, height, background);
        const auto [dw, dh] =
            ex::decode_size(render::camera_at(scene, 0, width, height).content.w, project.zooms, 320, 180);
        const std::vector<Bytes> frames = decoded_frames(t.take / "screen.mov", dw, dh);
        ASSERT_GT(frames.size(), size_t(c.time * 20));
        const Bytes& source = frames[size_t(c.time * 20)];
        const render::FrameLayout layout = render::camera_at(scene, c.time, width, height);
        saw_ring |= layout.ripple.has_value();
        saw_pointer |= layout.cursor.has_value();
        saw_zoom |= layout.camera.w < 0.9f;

        Bytes ours(ex::yuv420p_size(width, height));
        render::compose_frame_yuv420p(prepared, background, layout, source, dw, dh, ours);
        const Parting p = parting(ours, composed_as_pixels(prepared, layout, source, dw, dh), width, height);
        // Luma is scaled the same way on both roads; they part by more than rounding only where
        // the rasteriser's pixels can't hold a decoded colour (beside sharp edges of saturated
        // colours), and chroma scaled at half size parts from the rasteriser's only along
        // sharp colour edges.
        EXPECT_LT(p.luma_mean, 0.5) << c.what << ": " << p;
        EXPECT_LT(p.luma_far, 0.003) << c.what << ": " << p;
        EXPECT_LT(p.chroma_mean, 1.5) << c.what << ": " << p;
        EXPECT_LT(p.chroma_far, 0.05) << c.what << ": " << p;
    }
    EXPECT_TRUE(saw_ring && saw_pointer && saw_zoom);
}

// The ring and the pointer laid over the planes give what drawing them over the pixels and
// converting gives: the patch fades what lies under it towards its own grey.
TEST(YuvFrame, MarksLaidOverThePlanes) {
    Take t("yuv-marks");
    const render::Scene scene = render::Scene::create(t.project, core::load_events(t.take / "events.json"));
    const auto [width, height] = render::output_size(scene, 320);
    const render::PreparedFrame prepared = *render::prepare_frame(scene, width, height, nullptr);
    const render::FrameLayout layout = render::camera_at(scene, 0.6, width, height);
    ASSERT_TRUE(layout.ripple && layout.cursor);
    const auto patch = render::draw_marks_patch(prepared, layout, width, height);
    ASSERT_TRUE(patch);
    EXPECT_EQ(patch->left % 2 + patch->top % 2 + patch->pixels.width() % 2 + patch->pixels.height() % 2, 0u);

    // Over the background alone: the marks on the pixels, converted, against the planes.
    Bytes background(ex::yuv420p_size(width, height));
    ex::bgra_to_yuv420p(prepared.background.bytes(), width, height, background);
    Bytes ours = background;
    render::lay_marks_over(*patch, ours, width, height);
    auto pixels = render::PixelBuffer::create(width, height);
    std::copy(prepared.background.bytes().begin(), prepared.background.bytes().end(), pixels->data());
    // Over: what the patch adds, and what it leaves of the pixel under it.
    for (uint32_t y = 0; y < patch->pixels.height(); ++y)
        for (uint32_t x = 0; x < patch->pixels.width(); ++x) {
            const uint8_t* m = patch->pixels.data() + (size_t{y} * patch->pixels.width() + x) * 4;
            uint8_t* p = pixels->data() + (size_t{patch->top + y} * width + patch->left + x) * 4;
            for (int c : {render::kBlue, render::kGreen, render::kRed})
                p[c] = uint8_t(m[c] + (p[c] * (255 - m[render::kAlpha]) + 127) / 255);
        }
    Bytes theirs(ex::yuv420p_size(width, height));
    ex::bgra_to_yuv420p(pixels->bytes(), width, height, theirs);
    const Parting p = parting(ours, theirs, width, height);
    EXPECT_LE(p.luma_most, 2);
    EXPECT_LE(p.chroma_most, 2);
    EXPECT_NE(ours, background);

    // Neither shown: no patch.
    render::FrameLayout bare = layout;
    bare.ripple.reset();
    bare.cursor.reset();
    EXPECT_FALSE(render::draw_marks_patch(prepared, bare, width, height));
}

// Hidden areas on the planes hide what they hide on the pixels: the solid box is the dark
// colour over every pixel it covers (the chroma of a block it covers in part blended by how much),
// nothing outside it changes, and the smear is the pixels' smear within rounding and chroma placement.
TEST(YuvFrame, HiddenAreasOnThePlanes) {
    Take t("yuv-masks");
    const uint32_t w = 320, h = 180;
    const Bytes frame = decoded_frames(t.take / "screen.mov", w, h).at(10);
    const std::array<uint8_t, 3> fill = ex::yuv420p_colour(24, 24, 27);
    EXPECT_EQ(fill, (std::array<uint8_t, 3>{37, 129, 128}));
    const size_t luma = size_t{w} * h;

    const core::Mask solid{.start = 0, .end = 1, .x = 0.1f, .y = 0.2f, .w = 0.25f, .h = 0.3f, .cover = core::Cover::Solid};
    Bytes covered = frame;
    render::apply_masks_yuv420p(covered, w, h, {solid}, 0.5, fill);
    // Widened by a pixel and rounded outwards: columns 31 to 112, rows 35 to 90.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const bool inside = x >= 31 && x < 113 && y >= 35 && y < 91;
            const size_t i = size_t{y} * w + x;
            if (inside) ASSERT_EQ(covered[i], fill[0]) << x << "," << y;
            else ASSERT_EQ(covered[i], frame[i]) << x << "," << y;
        }
    // A chroma sample is the mean colour of its 2 × 2 pixels, as 4:2:0 has it: the fill where the
    // box covers all four, blended by the covered count on the box's odd edges (column 31, row 35,
    // column 112 and row 90 each cover one of their block's two), the picture's where it covers none.
    auto in_box = [](uint32_t v, uint32_t from, uint32_t to) { return uint32_t(v >= from && v < to); };
    for (uint32_t y = 0; y < h / 2; ++y)
        for (uint32_t x = 0; x < w / 2; ++x) {
            const uint32_t across = in_box(2 * x, 31, 113) + in_box(2 * x + 1, 31, 113);
            const uint32_t down = in_box(2 * y, 35, 91) + in_box(2 * y + 1, 35, 91);
            const uint32_t weight = across * down;
            for (size_t plane = 0; plane < 2; ++plane) {
                const size_t i = luma + plane * luma / 4 + size_t{y} * (w / 2) + x;
                const uint32_t want = (uint32_t{frame[i]} * (4 - weight) + uint32_t{fill[1 + plane]} * weight + 2) / 4;
                ASSERT_EQ(covered[i], want) << x << "," << y << " covering " << weight;
            }
        }
    // On pure blue the column beside an odd edge keeps half of blue's colour: no dark band.
    Bytes blue(frame.size());
    const std::array<uint8_t, 3> pure_blue = ex::yuv420p_colour(0, 0, 255);
    std::fill(blue.begin(), blue.begin() + luma, pure_blue[0]);
    std::fill(blue.begin() + luma, blue.begin() + luma + luma / 4, pure_blue[1]);
    std::fill(blue.begin() + luma + luma / 4, blue.end(), pure_blue[2]);
    render::apply_masks_yuv420p(blue, w, h, {solid}, 0.5, fill);
    const size_t edge = luma + size_t{40} * (w / 2) + 15;  // chroma column 15: luma 30 (blue) and 31 (box)
    EXPECT_EQ(blue[edge], (uint32_t{pure_blue[1]} * 2 + fill[1] * 2 + 2) / 4);
    EXPECT_EQ(blue[edge - 1], pure_blue[1]);
    EXPECT_EQ(blue[edge + 1], fill[1]);
    // Outside its time (widened by 0.2 s) nothing is hidden.
    Bytes later = frame;
    render::apply_masks_yuv420p(later, w, h, {solid}, 1.3, fill);
    EXPECT_EQ(later, frame);

    const core::Mask blur{.start = 0, .end = 1, .x = 0.5f, .y = 0.3f, .w = 0.4f, .h = 0.5f, .cover = core::Cover::Blur};
    Bytes smeared = frame;
    render::apply_masks_yuv420p(smeared, w, h, {blur}, 0.5, fill);
    Bytes pixels(luma * 4);
    ex::yuv420p_to_bgra(frame, w, h, pixels, ex::DecodedMatrix::Bt709);
    render::apply_masks(pixels, w, h, {blur}, 0.5);
    Bytes theirs(frame.size());
    ex::bgra_to_yuv420p(pixels, w, h, theirs);
    const Parting p = parting(smeared, theirs, w, h);
    EXPECT_LT(p.luma_mean, 0.5) << p;
    EXPECT_LT(p.luma_far, 0.005) << p;
    EXPECT_LT(p.chroma_mean, 1.5) << p;
    EXPECT_NE(smeared, frame);
}

// A frame decoded in BT.601 brought to BT.709 on its planes gives what the way through red,
// green and blue gives, wherever red, green and blue can hold the decoded colour.
TEST(YuvFrame, Bt601FramesBroughtToBt709) {
    const uint32_t w = 320, h = 180;
    // The test picture, its colours softened so that most of them lie well inside what red,
    // green and blue hold, as BT.601 yuv420p.
    const std::string raw = export_test::run_program(
        "ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=20", "-frames:v", "20", "-vf",
                   "hue=s=0.6,scale=out_color_matrix=bt601:out_range=tv", "-f", "rawvideo", "-pix_fmt", "yuv420p",
                   "-"}).output;
    const size_t bytes = ex::yuv420p_size(w, h), luma = size_t{w} * h;
    ASSERT_GE(raw.size(), 20 * bytes);
    for (size_t k : {size_t{0}, size_t{19}}) {
        const Bytes frame(raw.begin() + k * bytes, raw.begin() + (k + 1) * bytes);
        Bytes ours = frame;
        ex::yuv420p_601_to_709(ours, w, h);
        Bytes pixels(luma * 4);
        ex::yuv420p_to_bgra(frame, w, h, pixels, ex::DecodedMatrix::Bt601);
        Bytes theirs(bytes);
        ex::bgra_to_yuv420p(pixels, w, h, theirs);
        auto clipped = [&](uint32_t x, uint32_t y) {
            const uint8_t* p = pixels.data() + (size_t{y} * w + x) * 4;
            return std::any_of(p, p + 3, [](uint8_t v) { return v == 0 || v == 255; });
        };
        int luma_most = 0, chroma_most = 0;
        size_t compared = 0;
        for (uint32_t y = 0; y < h; y += 2)
            for (uint32_t x = 0; x < w; x += 2) {
                if (clipped(x, y) || clipped(x + 1, y) || clipped(x, y + 1) || clipped(x + 1, y + 1)) continue;
                ++compared;
                for (uint32_t i : {y * w + x, y * w + x + 1, (y + 1) * w + x, (y + 1) * w + x + 1})
                    luma_most = std::max(luma_most, std::abs(int(ours[i]) - int(theirs[i])));
                const size_t c = luma + (y / 2) * (w / 2) + x / 2;
                for (size_t i : {c, c + luma / 4})
                    chroma_most = std::max(chroma_most, std::abs(int(ours[i]) - int(theirs[i])));
            }
        EXPECT_GT(compared, luma / 4 * 3 / 4) << k;
        EXPECT_LE(luma_most, 1) << k;
        EXPECT_LE(chroma_most, 1) << k;
        EXPECT_NE(ours, frame);
    }
}

}  // namespace
