/*
 * Tests the drawing of a finished frame by comparing its bytes with answers worked out another
 * way: by arithmetic, by a slow definition or by drawing directly with cairo. A style and a layout
 * first go through a preparation, which yields the background with its shadow and a coverage mask
 * of the content box. Composition then takes that preparation with a recording picture and draws
 * into an output buffer. The camera, pointer and click ring are read from the layout at
 * composition, so tests set them after preparing; box, corner radius and shadow must be settled
 * before it. The helpers at the top build styles, layouts and opaque pictures for both stages.
 */
#include "render/compose.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>

namespace vesperlark::render {
namespace {

// The shadow is switched off so that background pixels can be compared with the bare fill. This
// flag does not hold back a shadow set in the layout itself: the shadow tests use this style and
// put one there.
core::Style plain_style(core::Background background) {
    core::Style style;
    style.background = std::move(background);
    style.shadow = false;
    return style;
}

// The camera shows the whole recording, and shadow, pointer and ring stay unset, so a test adds
// just the part it is about. The box may have fractional edges; the mask then has partly covered
// pixels along them.
FrameLayout layout_of(uint32_t w, uint32_t h, Rect content, float radius = 0) {
    FrameLayout layout;
    layout.width = w;
    layout.height = h;
    layout.content = content;
    layout.camera = {0, 0, 1, 1};
    layout.radius = radius;
    return layout;
}

// Takes the frame size from the layout, so the two sizes passed on cannot disagree. A null picture
// is valid even for a picture background. Tests that expect a failure call the preparation
// directly instead.
PreparedFrame prepare(const core::Style& style, const FrameLayout& layout, const PixelBuffer* picture = nullptr) {
    auto prepared = prepare_frame_for(style, layout, layout.width, layout.height, picture);
    EXPECT_TRUE(prepared.has_value()) << prepared.error().message;
    return std::move(*prepared);
}

// An opaque buffer whose pixels tell their position apart.
PixelBuffer pattern(uint32_t w, uint32_t h, uint32_t seed = 1) {
    // The generator's sequence is fixed by the C++ standard, so a seed gives the same picture on
    // each run, and two seeds give outputs with different old contents. Alpha stays at 255, which
    // keeps the random colours valid as premultiplied pixels.
    auto buffer = PixelBuffer::create(w, h);
    std::mt19937 random(seed);
    uint8_t* p = buffer->data();
    for (size_t i = 0; i < size_t{w} * h; ++i, p += 4) {
        p[kBlue] = static_cast<uint8_t>(random());
        p[kGreen] = static_cast<uint8_t>(random());
        p[kRed] = static_cast<uint8_t>(random());
        p[kAlpha] = 255;
    }
    // Cairo has to be told when pixels were written past it, before the surface is next used for
    // drawing.
    buffer->mark_dirty();
    return std::move(*buffer);
}

// With one colour throughout, scaling and filtering inside the picture cannot change a value, so a
// wrong pixel points to placement, coverage or edge handling.
PixelBuffer filled(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    auto buffer = PixelBuffer::create(w, h);
    uint8_t* p = buffer->data();
    for (size_t i = 0; i < size_t{w} * h; ++i, p += 4) {
        p[kRed] = r;
        p[kGreen] = g;
        p[kBlue] = b;
        p[kAlpha] = 255;
    }
    buffer->mark_dirty();
    return std::move(*buffer);
}

// Rows follow each other without padding, so a row is width × 4 bytes. The index is widened to
// size_t before multiplying to keep it from wrapping at 32 bits. There is no bounds check, and the
// pointer is good only as long as the buffer lives.
const uint8_t* pixel(const PixelBuffer& b, uint32_t x, uint32_t y) { return b.data() + (size_t{y} * b.width() + x) * 4; }

// Makes a copy, so the result may outlive a temporary buffer and can be kept while the same buffer
// is drawn into again.
std::vector<uint8_t> bytes_of(const PixelBuffer& b) { return {b.data(), b.data() + b.size()}; }

TEST(ParseHexColour, Table) {
    struct Case {
        std::string_view text;
        int r, g, b;
    };
    // Leading # marks are skipped, so none, one or two give the same colour. Three digits are
    // doubled one by one: #abc becomes aa, bb, cc. Two, five or seven digits, a digit outside 0-9
    // and a-f, or a leading space give black.
    const Case cases[] = {
        {"#18181b", 24, 24, 27},  {"##18181b", 24, 24, 27}, {"18181B", 24, 24, 27}, {"#abc", 0xaa, 0xbb, 0xcc},
        {"#aabbcc", 0xaa, 0xbb, 0xcc}, {"#FFF", 255, 255, 255}, {"#0000ff", 0, 0, 255},
        {"#abcde", 0, 0, 0},      {"#12345g", 0, 0, 0},     {"#ab", 0, 0, 0},      {"", 0, 0, 0},
        {"#", 0, 0, 0},           {"#1234567", 0, 0, 0},    {" #fff", 0, 0, 0},    {"#ffg", 0, 0, 0},
    };
    for (const Case& c : cases) {
        const Colour colour = parse_hex_colour(c.text);
        // The comparison is exact: each channel has to be the float quotient of its byte and 255,
        // and alpha is 1 even for text that was rejected.
        EXPECT_EQ(colour, (Colour{c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1})) << c.text;
    }
}

TEST(CursorArrow, SvgPathText) {
    const std::string path = cursor_arrow_svg_path();
    // The pointer tests further down depend on these coordinates: the shape starts at 1 across and
    // down, and reaches 17 across and 25.6 down.
    EXPECT_EQ(path, "M1 1 L1 22 L6.5 16.8 L10.2 25.6 L13.6 24.1 L9.9 15.4 L17 15.4 Z");
    EXPECT_EQ(path.size(), 63u);
}

// The plain definition: the mean of the 2R + 1 values around each position, ends repeated.
std::vector<float> blur_by_definition(const std::vector<float>& in, uint32_t w, uint32_t h, uint32_t r, bool horizontal) {
    std::vector<float> out(in.size());
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // Summing in double keeps the reference's own rounding far below the tolerance it is
            // compared with.
            double sum = 0;
            // The offsets are signed 64-bit because x + k goes below zero near the start; unsigned
            // arithmetic would wrap and clamp to the wrong end. With r = 1 at x = 0 the value is
            // (in[0] + in[0] + in[1]) / 3.
            for (int64_t k = -int64_t(r); k <= int64_t(r); ++k) {
                if (horizontal) {
                    const int64_t xx = std::clamp<int64_t>(x + k, 0, w - 1);
                    sum += in[y * w + xx];
                } else {
                    const int64_t yy = std::clamp<int64_t>(y + k, 0, h - 1);
                    sum += in[yy * w + x];
                }
            }
            out[y * w + x] = static_cast<float>(sum / (2.0 * r + 1));
        }
    return out;
}

TEST(BoxBlurPass, MatchesTheDefinition) {
    struct Case {
        uint32_t w, h, radius;
        bool horizontal;
    };
    // Besides ordinary sizes, the table holds radius 0, which must copy, single-pixel lines, a
    // window of 21 over a line of 5, and radii of exactly one less than the line (39 of 40, 29 of
    // 30), where the window at one end just reaches the other.
    const Case cases[] = {
        {7, 3, 1, true},   {7, 3, 1, false},  {9, 11, 3, true},  {9, 11, 3, false}, {5, 4, 10, true},
        {5, 4, 10, false}, {1, 1, 3, true},   {1, 1, 3, false},  {16, 9, 0, true},  {16, 9, 0, false},
        {1, 6, 2, true},   {6, 1, 2, false},  {40, 30, 39, true}, {40, 30, 29, false},
    };
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0, 1);
    for (const Case& c : cases) {
        std::vector<float> in(size_t{c.w} * c.h);
        for (float& v : in) v = unit(random);
        // The inputs lie in 0..1, so no mean can be negative: a position the blur leaves unwritten
        // keeps its -1 and fails the comparison.
        std::vector<float> out(in.size(), -1);
        box_blur_pass(in, out, c.w, c.h, c.radius, c.horizontal);
        const auto expected = blur_by_definition(in, c.w, c.h, c.radius, c.horizontal);
        for (size_t i = 0; i < in.size(); ++i)
            ASSERT_NEAR(out[i], expected[i], 1e-5) << c.w << "x" << c.h << " r" << c.radius << " at " << i;
    }
}

// Radius 3 makes a window of 2 × 3 + 1 = 7, so the single 1 at index 10 becomes 1/7 at indices 7
// to 13. The tight tolerance also demands that the values return to zero once the window has
// passed it.
TEST(BoxBlurPass, ImpulseSpreadsEvenly) {
    std::vector<float> in(21, 0);
    in[10] = 1;
    std::vector<float> out(21);
    box_blur_pass(in, out, 21, 1, 3, true);
    for (size_t i = 0; i < 21; ++i) EXPECT_NEAR(out[i], (i >= 7 && i <= 13) ? 1.0f / 7 : 0.0f, 1e-7) << i;
}

TEST(PrepareFrame, Failures) {
    struct Case {
        uint32_t w, h;
        Rect box;
        std::string_view message;
    };
    const float nan = std::nanf("");
    // Each row has just one thing wrong, so the table does not settle which message wins when
    // several apply. A NaN position counts as a box without size, like a NaN, zero or negative
    // side. A width of 40000 is beyond the 32767 pixels a side that cairo's image surfaces allow.
    const Case cases[] = {
        {64, 36, {4, 4, 0, 20}, "The recording has no size"},
        {64, 36, {4, 4, 20, -1}, "The recording has no size"},
        {64, 36, {4, 4, nan, 20}, "The recording has no size"},
        {64, 36, {nan, 4, 20, 20}, "The recording has no size"},
        {0, 36, {4, 4, 20, 20}, "The video size is not one a frame can be drawn at"},
        {64, 0, {4, 4, 20, 20}, "The video size is not one a frame can be drawn at"},
        {40000, 36, {4, 4, 20, 20}, "The video size is not one a frame can be drawn at"},
    };
    for (const Case& c : cases) {
        auto prepared = prepare_frame_for(plain_style(core::Background::color("#123456")),
                                          layout_of(c.w, c.h, c.box), c.w, c.h, nullptr);
        // This one must stop the test, since an error may be read only when there is no value.
        ASSERT_FALSE(prepared.has_value());
        EXPECT_EQ(prepared.error().message, c.message);
    }
}

// The colour has to survive the way from text to floats and back to bytes without being off by
// one, for instance 0x33 = 51, 51 / 255 = 0.2, and 51 again. It also fills the area under the
// content box, which preparation leaves without any trace of the recording.
TEST(PrepareFrame, ColourWithoutShadowIsExactlyTheColour) {
    const PreparedFrame p = prepare(plain_style(core::Background::color("#336699")), layout_of(64, 36, {6, 4, 52, 28}));
    for (uint32_t y = 0; y < 36; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            const uint8_t* q = pixel(p.background, x, y);
            ASSERT_EQ(q[kRed], 0x33);
            ASSERT_EQ(q[kGreen], 0x66);
            ASSERT_EQ(q[kBlue], 0x99);
            ASSERT_EQ(q[kAlpha], 255);
        }
}

TEST(PrepareFrame, GradientRunsTopToBottom) {
    const PreparedFrame p =
        prepare(plain_style(core::Background::gradient("#000000", "#ffffff")), layout_of(8, 256, {1, 1, 6, 254}));
    // Every row is one colour, growing from the first colour at the top to the second at the bottom.
    int previous = -1;
    for (uint32_t y = 0; y < 256; ++y) {
        const int v = pixel(p.background, 0, y)[kRed];
        for (uint32_t x = 0; x < 8; ++x) ASSERT_EQ(pixel(p.background, x, y)[kGreen], v);
        EXPECT_GE(v, previous);
        previous = v;
    }
    // With 256 rows, a row's centre gives about one grey level per row: 0.5 / 256 × 255 is about
    // 0.5 at the top, 128.5 / 256 × 255 about 128 in the middle, and 254.5 at the bottom. The
    // bounds leave room for rounding either way.
    EXPECT_LE(pixel(p.background, 0, 0)[kRed], 1);
    EXPECT_GE(pixel(p.background, 0, 255)[kRed], 254);
    EXPECT_NEAR(pixel(p.background, 0, 128)[kRed], 128, 2);
}

TEST(PrepareFrame, PictureOfTheFramesSizeFillsItExactly) {
    // The picture is handed over already decoded, and the name in the style is not used to load
    // it. At equal sizes the scale is 1 with no offset, so not a single byte may be changed by
    // filtering.
    const PixelBuffer picture = pattern(64, 36);
    const PreparedFrame p = prepare(plain_style(core::Background::image("bg.png")), layout_of(64, 36, {6, 4, 52, 28}),
                                    &picture);
    EXPECT_EQ(bytes_of(p.background), bytes_of(picture));
}

TEST(PrepareFrame, WiderPictureIsCutEquallyLeftAndRight) {
    // 300 × 50 onto 100 × 50: scale 1, the middle 100 columns show.
    auto picture = PixelBuffer::create(300, 50);
    for (uint32_t y = 0; y < 50; ++y)
        for (uint32_t x = 0; x < 300; ++x) {
            uint8_t* q = picture->data() + (size_t{y} * 300 + x) * 4;
            // A column number up to 299 does not fit in one byte, so it is split over red and
            // green: column 256 is red 0, green 1. With the row in blue, each pixel is unique and
            // a shift by one shows up.
            q[kRed] = static_cast<uint8_t>(x & 255);
            q[kGreen] = static_cast<uint8_t>(x >> 8);
            q[kBlue] = static_cast<uint8_t>(y);
            q[kAlpha] = 255;
        }
    picture->mark_dirty();
    const PreparedFrame p = prepare(plain_style(core::Background::image("bg.png")), layout_of(100, 50, {5, 5, 90, 40}),
                                    &*picture);
    // The larger of 100 / 300 and 50 / 50 sets the scale, and (300 - 100) / 2 = 100 columns go on
    // each side, so output column 0 shows picture column 100.
    for (uint32_t y = 0; y < 50; ++y)
        for (uint32_t x = 0; x < 100; ++x)
            ASSERT_EQ(0, std::memcmp(pixel(p.background, x, y), pixel(*picture, x + 100, y), 4)) << x << "," << y;
}

// A square of 90 on 64 × 36 is scaled by 64 / 90, the larger ratio, to 64 × 64, and 28 rows are
// cut. An edge pixel mixed with the fill behind the picture would no longer be exactly 200.
TEST(PrepareFrame, LargerPictureCoversEveryPixel) {
    const PixelBuffer picture = filled(90, 90, 200, 10, 10);
    const PreparedFrame p =
        prepare(plain_style(core::Background::image("bg.png")), layout_of(64, 36, {6, 4, 52, 28}), &picture);
    for (uint32_t y = 0; y < 36; ++y)
        for (uint32_t x = 0; x < 64; ++x) ASSERT_EQ(pixel(p.background, x, y)[kRed], 200) << x << "," << y;
}

// A missing picture is not an error: preparation succeeds and the background is a plain dark
// colour.
TEST(PrepareFrame, PictureMissingLeavesTheDarkFill) {
    const PreparedFrame p = prepare(plain_style(core::Background::image("bg.png")), layout_of(16, 16, {2, 2, 12, 12}));
    const uint8_t* q = pixel(p.background, 3, 3);
    EXPECT_EQ(q[kRed], 24);
    EXPECT_EQ(q[kGreen], 24);
    EXPECT_EQ(q[kBlue], 27);
}

TEST(PrepareFrame, ContentMaskCorners) {
    const auto style = plain_style(core::Background::color("#000"));
    // Sharp corners: the whole-pixel box is fully covered up to its corners, nothing outside.
    const PreparedFrame sharp = prepare(style, layout_of(40, 30, {5, 5, 30, 20}, 0));
    // The box runs from 5 to 35 across and 5 to 25 down, so its last pixel is (34, 24), and column
    // 35 and row 25 are the first ones outside.
    EXPECT_EQ(sharp.content_mask.at(5, 5), 255);
    EXPECT_EQ(sharp.content_mask.at(34, 24), 255);
    EXPECT_EQ(sharp.content_mask.at(4, 5), 0);
    EXPECT_EQ(sharp.content_mask.at(35, 24), 0);
    EXPECT_EQ(sharp.content_mask.at(5, 25), 0);
    // Rounded: the corner pixel is left out, the edge midpoints are in.
    const PreparedFrame round = prepare(style, layout_of(40, 30, {5, 5, 30, 20}, 6));
    // The corner's circle is centred at (11, 11). Even the nearest point of pixel (5, 5), at (6,
    // 6), is about 7.07 away, more than the radius of 6, so its coverage is exactly 0.
    EXPECT_EQ(round.content_mask.at(5, 5), 0);
    EXPECT_EQ(round.content_mask.at(20, 5), 255);
    EXPECT_EQ(round.content_mask.at(5, 15), 255);
    // Larger than half the height: pill ends, the same as a radius of exactly half the height.
    const PreparedFrame half = prepare(style, layout_of(40, 30, {5, 5, 30, 20}, 10));
    // The limit is half the shorter side, here 20 / 2 = 10. A radius that is not a number ends up
    // at the same limit instead of giving sharp corners or an empty mask.
    for (float r : {10.5f, 20.0f, 1000.0f, std::nanf("")}) {
        const PreparedFrame big = prepare(style, layout_of(40, 30, {5, 5, 30, 20}, r));
        for (uint32_t y = 0; y < 30; ++y)
            for (uint32_t x = 0; x < 40; ++x)
                ASSERT_EQ(big.content_mask.at(x, y), half.content_mask.at(x, y)) << r << " at " << x << "," << y;
    }
    // With the circle centred at (15, 15), the nearest point of pixel (6, 6) is about 11.3 away,
    // so it is outside. The straight top edge begins at column 15, so that pixel is full.
    EXPECT_EQ(half.content_mask.at(6, 6), 0);
    EXPECT_EQ(half.content_mask.at(15, 5), 255);
}

TEST(PrepareFrame, ShadowDarkensBelowTheBoxOnly) {
    auto style = plain_style(core::Background::color("#c8c8c8"));
    FrameLayout layout = layout_of(200, 120, {40, 20, 120, 70});
    layout.shadow = Shadow{4, 6, 0.45f};
    const PreparedFrame p = prepare(style, layout);
    const PreparedFrame off = prepare(style, layout_of(200, 120, {40, 20, 120, 70}));

    // Far from the box nothing changes; just below it the background is darker; alpha stays.
    EXPECT_EQ(pixel(p.background, 2, 2)[kRed], 200);
    // Three passes of radius 6 reach 18 pixels. The moved box spans 40..160 by 24..94, so the
    // shadow ends within 22..178 by 6..112, and both tested corners keep their 200.
    EXPECT_EQ(pixel(p.background, 197, 117)[kRed], 200);
    EXPECT_LT(pixel(p.background, 100, 93)[kRed], 180);
    // Row 93 is still inside the moved box, which ends at 94, while row 17 is about 7 rows above
    // its top at 24. Without the downward shift both would be about equally dark.
    EXPECT_LT(pixel(p.background, 100, 93)[kRed], pixel(p.background, 100, 17)[kRed]);
    for (uint32_t y = 0; y < 120; ++y)
        for (uint32_t x = 0; x < 200; ++x) ASSERT_EQ(pixel(p.background, x, y)[kAlpha], 255);

    // Exactly the darkening by three box blurs each way of the box moved down by dy.
    std::vector<float> plane(200 * 120), other(plane.size());
    {
        auto mask = CoverageMask::create(200, 120);
        cairo_t* cr = cairo_create(mask->surface());
        cairo_translate(cr, 0, 4);
        cairo_rectangle(cr, 40, 20, 120, 70);
        cairo_fill(cr);
        cairo_destroy(cr);
        // Cairo's pending drawing has to reach the memory before the coverage is read from it.
        cairo_surface_flush(mask->surface());
        for (uint32_t y = 0; y < 120; ++y)
            for (uint32_t x = 0; x < 200; ++x) plane[y * 200 + x] = mask->at(x, y) / 255.0f;
    }
    // Even passes blur across from plane into other, odd ones down from other back into plane. The
    // number of passes has to be even, or the result would be left in the wrong buffer.
    for (int pass = 0; pass < 6; ++pass) {
        if (pass % 2 == 0)
            box_blur_pass(plane, other, 200, 120, 6, true);
        else
            box_blur_pass(other, plane, 200, 120, 6, false);
    }
    for (uint32_t y = 0; y < 120; ++y)
        for (uint32_t x = 0; x < 200; ++x) {
            // The shadow is black, so it scales the background: full coverage gives 200 × (1 -
            // 0.45) = 110, and no coverage leaves 200.
            const float expected = std::round(200.0f * (1 - 0.45f * plane[y * 200 + x]));
            ASSERT_EQ(pixel(p.background, x, y)[kGreen], expected) << x << "," << y;
            ASSERT_EQ(pixel(off.background, x, y)[kGreen], 200);
        }
}

TEST(PrepareFrame, ShadowRadiusIsSigmaRoundedAndAtLeastOne) {
    auto style = plain_style(core::Background::color("#ffffff"));
    // Everything but sigma stays fixed, so equal bytes mean that two sigmas led to the same blur
    // radius.
    auto with_sigma = [&](float sigma) {
        FrameLayout layout = layout_of(80, 60, {20, 15, 40, 30});
        layout.shadow = Shadow{2, sigma, 0.45f};
        return bytes_of(prepare(style, layout).background);
    };
    EXPECT_EQ(with_sigma(0.2f), with_sigma(1.4f));  // both radius 1
    EXPECT_EQ(with_sigma(0), with_sigma(1));
    EXPECT_EQ(with_sigma(2.5f), with_sigma(3.4f));  // 2.5 rounds away from zero to 3
    // Sigma 1.4 gives radius 1 and 1.6 gives 2. This shows that the bytes do react to the radius,
    // without which the equalities above would prove nothing.
    EXPECT_NE(with_sigma(1.4f), with_sigma(1.6f));
}

TEST(ComposeFrame, OverwritesTheOutputAndDrawsTheCameraIntoTheBox) {
    const auto style = plain_style(core::Background::color("#204060"));
    FrameLayout layout = layout_of(120, 80, {10, 10, 100, 50});
    const PreparedFrame p = prepare(style, layout);
    // The camera shows the middle half of a 200 × 100 recording: one recording pixel per output pixel.
    layout.camera = {0.25f, 0.25f, 0.5f, 0.5f};
    const PixelBuffer source = pattern(200, 100);
    // The two outputs start with different contents, so any old pixel left behind or blended in
    // would make them differ.
    PixelBuffer a = pattern(120, 80, 2);
    PixelBuffer b = pattern(120, 80, 3);
    compose_frame(p, layout, source, a);
    compose_frame(p, layout, source, b);
    EXPECT_EQ(bytes_of(a), bytes_of(b));
    for (uint32_t y = 0; y < 80; ++y)
        for (uint32_t x = 0; x < 120; ++x) {
            // The box covers columns 10..109 and rows 10..59. The camera starts at 0.25 × 200 = 50
            // across and 0.25 × 100 = 25 down, so output (10, 10) must be source (50, 25), byte
            // for byte at this scale of 1.
            const bool inside = x >= 10 && x < 110 && y >= 10 && y < 60;
            const uint8_t* expected = inside ? pixel(source, x - 10 + 50, y - 10 + 25) : pixel(p.background, x, y);
            ASSERT_EQ(0, std::memcmp(pixel(a, x, y), expected, 4)) << x << "," << y;
        }
}

TEST(ComposeFrame, NothingOfTheRecordingOutsideTheRoundedBox) {
    const auto style = plain_style(core::Background::color("#000000"));
    FrameLayout layout = layout_of(120, 80, {10, 10, 100, 60}, 20);
    const PreparedFrame p = prepare(style, layout);
    // The recording is enlarged twice to 100 × 60. If filtering drew in transparent pixels from
    // beyond its edge, the fully covered pixels along the box's sides would fall below 255.
    const PixelBuffer source = filled(50, 30, 255, 255, 255);
    PixelBuffer out = *PixelBuffer::create(120, 80);
    compose_frame(p, layout, source, out);
    for (uint32_t y = 0; y < 80; ++y)
        for (uint32_t x = 0; x < 120; ++x) {
            // Rim pixels with coverage between the two ends hold a mix and are not checked here;
            // the comparison with a single blend in the next test covers them.
            const uint8_t coverage = p.content_mask.at(x, y);
            const int value = pixel(out, x, y)[kRed];
            if (coverage == 0) {
                ASSERT_EQ(value, 0) << x << "," << y;
            }
            if (coverage == 255) {
                ASSERT_EQ(value, 255) << x << "," << y;
            }
        }
    EXPECT_EQ(pixel(out, 10, 10)[kRed], 0);  // the rounded corner
}

// The recording drawn in one piece through the whole mask, source-over, as the reference
// for the frame drawn straight inside and blended along the rim only.
TEST(ComposeFrame, SameAsOneBlendThroughTheMask) {
    const auto style = plain_style(core::Background::gradient("#4f46e5", "#db2777"));
    struct Case {
        Rect box;
        float radius;
        Rect camera;
        uint32_t sw, sh;
    };
    // The cases mix fractional and whole-pixel boxes, enlarging, reducing and a scale of exactly
    // 1, a radius of 40 on a box only 60 wide, and a camera that ends at the recording's far
    // corner.
    const Case cases[] = {
        {{10.3f, 7.6f, 180.2f, 101.4f}, 9, {0.2f, 0.3f, 0.55f, 0.55f}, 160, 90},
        {{12, 8, 176, 99}, 0, {0, 0, 1, 1}, 176, 99},
        {{20.5f, 5.5f, 60, 110}, 40, {0.1f, 0.05f, 0.8f, 0.8f}, 90, 160},
        {{3.25f, 3.75f, 193.5f, 112.5f}, 2.5f, {0.5f, 0.5f, 0.5f, 0.5f}, 400, 230},
    };
    for (const Case& c : cases) {
        FrameLayout layout = layout_of(200, 120, c.box, c.radius);
        const PreparedFrame p = prepare(style, layout);
        layout.camera = c.camera;
        const PixelBuffer source = pattern(c.sw, c.sh, 9);
        PixelBuffer out = pattern(200, 120, 4);
        compose_frame(p, layout, source, out);

        PixelBuffer expected = *PixelBuffer::create(200, 120);
        std::memcpy(expected.data(), p.background.data(), expected.size());
        expected.mark_dirty();
        cairo_t* cr = cairo_create(expected.surface());
        // Output pixels per recording pixel: in the first case 180.2 / (0.55 × 160), about 2.05.
        const double sx = c.box.w / (c.camera.w * c.sw), sy = c.box.h / (c.camera.h * c.sh);
        // Moves the recording so that the camera's top left corner, at camera.x × sw in its own
        // pixels, lands on the top left corner of the box.
        cairo_translate(cr, c.box.x - c.camera.x * c.sw * sx, c.box.y - c.camera.y * c.sh * sy);
        cairo_scale(cr, sx, sy);
        cairo_set_source_surface(cr, source.surface(), 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
        // Repeats the edge pixels outwards, so bilinear filtering at the recording's border does
        // not mix in transparency. It matters where the camera touches that border.
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        // Cairo fixes a source to the transformation in force when it is set, so the picture keeps
        // its scale and offset after this reset, while the mask is laid on pixel for pixel.
        // Without the reset the mask would be scaled as well.
        cairo_identity_matrix(cr);
        cairo_mask_surface(cr, p.content_mask.surface(), 0, 0);
        cairo_destroy(cr);
        cairo_surface_flush(expected.surface());

        int worst = 0;
        for (size_t i = 0; i < out.size(); ++i)
            worst = std::max(worst, std::abs(int(out.data()[i]) - int(expected.data()[i])));
        // The rasteriser's copying and blending paths step through the picture with slightly
        // different fixed-point arithmetic.
        EXPECT_LE(worst, 2) << c.box.x << " r" << c.radius;
    }
}

TEST(ComposeFrame, SeveralThreadsFromOnePreparation) {
    FrameLayout layout = layout_of(320, 180, {19.2f, 10.8f, 281.6f, 158.4f}, 12);
    layout.shadow = Shadow{2, 3.6f, 0.45f};
    const PreparedFrame p = prepare(plain_style(core::Background::gradient("#4f46e5", "#db2777")), layout);
    layout.camera = {0.1f, 0.2f, 0.6f, 0.6f};
    layout.cursor = CursorMark{150, 90, 20, 0.8f};
    layout.ripple = Ripple{150, 90, 15, 0.5f};
    constexpr int kThreads = 4;
    // All sources and expected frames are made one after another before any thread starts, so the
    // threads only read these vectors and nothing moves under them.
    std::vector<PixelBuffer> sources;
    std::vector<std::vector<uint8_t>> expected;
    for (int i = 0; i < kThreads; ++i) {
        sources.push_back(pattern(256, 144, 20 + i));
        PixelBuffer out = *PixelBuffer::create(320, 180);
        compose_frame(p, layout, sources.back(), out);
        expected.push_back(bytes_of(out));
    }
    // Each thread counts in an element of its own, so no lock is needed.
    std::vector<int> mismatches(kThreads, 0);
    {
        // Leaving this scope joins the threads, which is why the counts may be read right after
        // it.
        std::vector<std::jthread> threads;
        // The index is captured by value because the loop variable has moved on by the time a
        // thread runs.
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                PixelBuffer out = *PixelBuffer::create(320, 180);
                // Drawing repeatedly into the same buffer makes the threads overlap in time, and
                // also checks that a frame does not depend on the one before it.
                for (int round = 0; round < 40; ++round) {
                    compose_frame(p, layout, sources[i], out);
                    if (bytes_of(out) != expected[i]) ++mismatches[i];
                }
            });
    }
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(mismatches[i], 0) << i;
}

TEST(ComposeFrame, MismatchedOutputIsLeftEmpty) {
    const PreparedFrame p = prepare(plain_style(core::Background::color("#fff")), layout_of(40, 30, {5, 5, 30, 20}));
    PixelBuffer out = pattern(41, 30);
    // The output is one column wider than the layout. The whole buffer becomes zero, alpha
    // included, rather than keeping its old pixels or getting a partly drawn frame.
    compose_frame(p, layout_of(40, 30, {5, 5, 30, 20}), pattern(30, 20), out);
    for (uint8_t v : bytes_of(out)) ASSERT_EQ(v, 0);
}

// A ring drawn straight with the rasteriser: a circle, black at 0.35 × o with width 2 + w,
// then white at 0.9 × o with width w.
std::vector<uint8_t> reference_ring(const PixelBuffer& under, float x, float y, double circle, double w, float o) {
    PixelBuffer out = *PixelBuffer::create(under.width(), under.height());
    std::memcpy(out.data(), under.data(), out.size());
    out.mark_dirty();
    cairo_t* cr = cairo_create(out.surface());
    cairo_arc(cr, x, y, circle, 0, 2 * M_PI);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr, 4);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.35 * o);
    cairo_set_line_width(cr, 2 + w);
    // Keeps the circle as the current path for the white line. Black has to come first: being 2
    // wider, it then shows as a 1-pixel edge on both sides of the white.
    cairo_stroke_preserve(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.9 * o);
    cairo_set_line_width(cr, w);
    cairo_stroke(cr);
    cairo_destroy(cr);
    cairo_surface_flush(out.surface());
    return bytes_of(out);
}

TEST(ComposeFrame, ClickRing) {
    const auto style = plain_style(core::Background::color("#808080"));
    FrameLayout base = layout_of(80, 60, {60, 50, 10, 5});  // the box out of the way
    const PreparedFrame p = prepare(style, base);
    const PixelBuffer source = filled(10, 5, 0, 0, 0);
    PixelBuffer plain = *PixelBuffer::create(80, 60);
    compose_frame(p, base, source, plain);
    struct Case {
        Ripple ring;
        double circle;  // the drawn circle's radius
        double width;   // the white line's width
    };
    // The circle's radius is held at 0.5 or more, and the white line is 0.14 × radius but at least
    // 1: 0.14 × 12 = 1.68 and 0.14 × 30 = 4.2. The third ring also runs past the top and bottom of
    // the frame and has to be clipped.
    const Case cases[] = {
        {{20, 20, 0.2f, 1}, 0.5, 1},  // widths 3 and 1
        {{30.5f, 25, 12, 0.6f}, 12, 1.68},
        {{40, 30, 30, 0.25f}, 30, 4.2},
        {{40, 30, 5, 0.5f}, 5, 1},    // 0.14 × 5 is below 1
    };
    for (const Case& c : cases) {
        FrameLayout layout = base;
        layout.ripple = c.ring;
        PixelBuffer out = *PixelBuffer::create(80, 60);
        compose_frame(p, layout, source, out);
        EXPECT_EQ(bytes_of(out), reference_ring(plain, c.ring.x, c.ring.y, c.circle, c.width, c.ring.opacity))
            << c.ring.radius;
    }
    // A tiny ring is still drawn; an invisible or broken one leaves the frame as it was.
    FrameLayout tiny = base;
    tiny.ripple = Ripple{20, 20, 0.2f, 1};
    PixelBuffer drawn = *PixelBuffer::create(80, 60);
    compose_frame(p, tiny, source, drawn);
    EXPECT_NE(bytes_of(drawn), bytes_of(plain));
    // One ring each with zero opacity, a position that is not a number, and an infinite radius.
    for (Ripple ring : {Ripple{20, 20, 10, 0}, Ripple{std::nanf(""), 20, 10, 1}, Ripple{20, 20, INFINITY, 1}}) {
        FrameLayout layout = base;
        layout.ripple = ring;
        PixelBuffer out = *PixelBuffer::create(80, 60);
        compose_frame(p, layout, source, out);
        EXPECT_EQ(bytes_of(out), bytes_of(plain));
    }
}

TEST(ComposeFrame, PointerAtUnitScale) {
    const auto style = plain_style(core::Background::color("#808080"));
    FrameLayout base = layout_of(80, 60, {70, 55, 8, 4});
    const PreparedFrame p = prepare(style, base);
    const PixelBuffer source = filled(8, 4, 0, 0, 0);
    PixelBuffer plain = *PixelBuffer::create(80, 60);
    compose_frame(p, base, source, plain);

    FrameLayout layout = base;
    // At height 28 one unit of the arrow's outline is one pixel, so its coordinates are simply
    // added to (10, 12).
    layout.cursor = CursorMark{10, 12, 28, 1};
    PixelBuffer out = *PixelBuffer::create(80, 60);
    compose_frame(p, layout, source, out);
    // The changed pixels: from the tip at (x + 1, y + 1) less the half stroke, down to
    // 25.6 below y plus the half stroke.
    uint32_t top = 60, bottom = 0, left = 80, right = 0;
    for (uint32_t y = 0; y < 60; ++y)
        for (uint32_t x = 0; x < 80; ++x)
            if (std::memcmp(pixel(out, x, y), pixel(plain, x, y), 4) != 0) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                left = std::min(left, x);
                right = std::max(right, x);
            }
    EXPECT_EQ(top, 12u);     // 12 + 1 - 0.8
    EXPECT_EQ(left, 10u);    // 10 + 1 - 0.8
    EXPECT_EQ(bottom, 38u);  // 12 + 25.6 + 0.8 rounds into row 38
    EXPECT_EQ(right, 27u);   // 10 + 17 + 0.8
    // The body is black, its outline white.
    EXPECT_LT(pixel(out, 13, 20)[kRed], 40);
    // The arrow's left edge lies at 10 + 1 = 11 with 0.8 of outline on either side, so white fills
    // column 11 up to 11.8, about four fifths of this pixel.
    EXPECT_GT(pixel(out, 11, 4 + 12)[kRed], 150);

    // Opacity beyond 1 counts as 1; none, or a pointer without size, draws nothing.
    FrameLayout over = layout;
    over.cursor->opacity = 3;
    PixelBuffer out_over = *PixelBuffer::create(80, 60);
    compose_frame(p, over, source, out_over);
    EXPECT_EQ(bytes_of(out_over), bytes_of(out));
    // Zero opacity, zero height and a height that is not a number.
    for (CursorMark mark : {CursorMark{10, 12, 28, 0}, CursorMark{10, 12, 0, 1}, CursorMark{10, 12, std::nanf(""), 1}}) {
        FrameLayout l = base;
        l.cursor = mark;
        PixelBuffer o = *PixelBuffer::create(80, 60);
        compose_frame(p, l, source, o);
        EXPECT_EQ(bytes_of(o), bytes_of(plain));
    }
}

TEST(ComposeFrame, PointerScalesWithItsHeight) {
    const auto style = plain_style(core::Background::color("#808080"));
    FrameLayout base = layout_of(100, 100, {90, 90, 8, 8});
    const PreparedFrame p = prepare(style, base);
    const PixelBuffer source = filled(8, 8, 0, 0, 0);
    PixelBuffer plain = *PixelBuffer::create(100, 100);
    compose_frame(p, base, source, plain);
    FrameLayout layout = base;
    // The scale is 56 / 28 = 2 and applies to the outline too, whose half width grows from 0.8 to
    // 1.6.
    layout.cursor = CursorMark{0, 0, 56, 1};  // twice the unit size: the lowest point 51.2 down
    PixelBuffer out = *PixelBuffer::create(100, 100);
    compose_frame(p, layout, source, out);
    uint32_t bottom = 0, right = 0;
    for (uint32_t y = 0; y < 100; ++y)
        for (uint32_t x = 0; x < 100; ++x)
            if (std::memcmp(pixel(out, x, y), pixel(plain, x, y), 4) != 0) {
                bottom = std::max(bottom, y);
                right = std::max(right, x);
            }
    // The lowest point, 52.8, falls in row 52, and the rightmost, 35.6, in column 35. Both are
    // well clear of the content box at 90, so the box cannot affect the bounds.
    EXPECT_EQ(bottom, 52u);  // 51.2 + 1.6
    EXPECT_EQ(right, 35u);   // 34 + 1.6
}

}  // namespace
}  // namespace vesperlark::render
