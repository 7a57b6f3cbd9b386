/*
 * Runs apply_masks over small frames held as plain bytes and checks which pixels it changed and to
 * what. Most tests keep a copy of a noise frame, cover a part and compare the two, so that a
 * change outside the expected rectangle shows as well as one missing inside it. The blur is
 * checked against its own formula on a frame with a single sharp edge. Mask positions are
 * fractions of the frame, times are seconds.
 */
#include "render/masks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "render/pixels.hpp"

namespace vesperlark::render {
namespace {

// Rows are packed without padding, 4 bytes a pixel, and at() doesn't check its arguments.
struct Frame {
    uint32_t w, h;
    std::vector<uint8_t> bytes;
    uint8_t* at(uint32_t x, uint32_t y) { return bytes.data() + (size_t{y} * w + x) * 4; }
};

Frame noise(uint32_t w, uint32_t h) {
    Frame f{w, h, std::vector<uint8_t>(size_t{w} * h * 4)};
    std::mt19937 random(11);
    // The fixed seed gives the same noise on each run. A pixel that happens to equal the cover's
    // colour would count as unchanged, but one changed pixel on each edge is enough for changed()
    // to find the rectangle.
    for (size_t i = 0; i < f.bytes.size(); ++i) f.bytes[i] = (i % 4 == kAlpha) ? 255 : static_cast<uint8_t>(random());
    return f;
}

core::Mask mask(double start, double end, float x, float y, float w, float h, core::Cover cover) {
    return core::Mask{start, end, x, y, w, h, cover};
}

bool is_dark_fill(const uint8_t* p) { return p[kRed] == 24 && p[kGreen] == 24 && p[kBlue] == 27 && p[kAlpha] == 255; }

// The rectangle of changed pixels, right and bottom exclusive.
struct Changed {
    uint32_t left, top, right, bottom;
    bool operator==(const Changed&) const = default;
};

Changed changed(const Frame& before, const Frame& after) {
    // Starts inside out, so the first differing pixel sets all four edges. Two equal frames give
    // {w, h, 0, 0}, which can't be mistaken for a real rectangle.
    Changed c{after.w, after.h, 0, 0};
    for (uint32_t y = 0; y < after.h; ++y)
        for (uint32_t x = 0; x < after.w; ++x)
            for (int k = 0; k < 4; ++k)
                if (before.bytes[(size_t{y} * after.w + x) * 4 + k] != after.bytes[(size_t{y} * after.w + x) * 4 + k]) {
                    c.left = std::min(c.left, x);
                    c.top = std::min(c.top, y);
                    c.right = std::max(c.right, x + 1);
                    c.bottom = std::max(c.bottom, y + 1);
                }
    return c;
}

// googletest finds this operator through the argument's namespace and prints rectangles with it
// when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Changed& c) {
    return out << "[" << c.left << "," << c.top << " - " << c.right << "," << c.bottom << ")";
}

TEST(ApplyMasks, SolidRectangleIsRoundedOutwardsAndWidened) {
    struct Case {
        core::Mask m;
        Changed rect;
    };
    // The last case starts at 99.5 and 49.5, rounded down to 99 and 49 and then less 1; its far
    // edges stop at the frame's.
    const Case cases[] = {
        // 100 × 50: x 0.1 gives 10 − 1; (0.1 + 0.2) × 100 in single precision is 30.000002,
        // rounded up to 31, then + 1; (0.2 + 0.4) × 50 likewise 30.000002 → 32.
        {mask(0, 10, 0.1f, 0.2f, 0.2f, 0.4f, core::Cover::Solid), {9, 9, 32, 32}},
        // Exact edges: 25 − 1 and 75 + 1; 37.5 rounds up to 38, + 1.
        {mask(0, 10, 0.25f, 0.5f, 0.5f, 0.25f, core::Cover::Solid), {24, 24, 76, 39}},
        // The whole width: left clamps to 0, right to the frame width.
        {mask(0, 10, 0, 0.5f, 1, 0.1f, core::Cover::Solid), {0, 24, 100, 32}},
        {mask(0, 10, 0.995f, 0.99f, 0.005f, 0.01f, core::Cover::Solid), {98, 48, 100, 50}},
    };
    for (const Case& c : cases) {
        Frame f = noise(100, 50);
        const Frame before = f;
        apply_masks(f.bytes, 100, 50, {c.m}, 5);
        // The comparison covers the whole frame, so a stray pixel outside would widen the
        // rectangle. The loops below then check that no pixel inside kept its old colour.
        EXPECT_EQ(changed(before, f), c.rect) << c.m.x << " " << c.m.y;
        for (uint32_t y = c.rect.top; y < c.rect.bottom; ++y)
            for (uint32_t x = c.rect.left; x < c.rect.right; ++x) ASSERT_TRUE(is_dark_fill(f.at(x, y)));
    }
}

TEST(ApplyMasks, TimeWindowWidenedByAFifthOfASecond) {
    struct Case {
        double t;
        bool applied;
    };
    // A hidden area from 2.0 to 5.0 s.
    const Case cases[] = {{1.79, false}, {1.8, true}, {2.0, true}, {5.0, true}, {5.2, true}, {5.21, false}, {-1, false}};
    for (const Case& c : cases) {
        Frame f = noise(40, 30);
        const Frame before = f;
        apply_masks(f.bytes, 40, 30, {mask(2, 5, 0.2f, 0.2f, 0.5f, 0.5f, core::Cover::Solid)}, c.t);
        EXPECT_EQ(f.bytes != before.bytes, c.applied) << c.t;
    }
}

TEST(ApplyMasks, WrongByteCountLeavesTheFrameAlone) {
    // The right count is 4800. These are no bytes, one too few, one pixel too many, and three
    // bytes a pixel. The mask covers the whole frame at a time within its window, so the count
    // alone can hold it back.
    for (size_t size : {size_t{0}, size_t{40 * 30 * 4 - 1}, size_t{40 * 30 * 4 + 4}, size_t{40 * 30 * 3}}) {
        std::vector<uint8_t> bytes(size, 7);
        apply_masks(bytes, 40, 30, {mask(0, 10, 0, 0, 1, 1, core::Cover::Solid)}, 1);
        for (uint8_t v : bytes) ASSERT_EQ(v, 7) << size;
    }
}

TEST(ApplyMasks, LaterMasksDrawOverEarlierOnes) {
    // A blur worked out from the untouched white frame would leave a light patch, so this shows
    // that it reads what the solid cover wrote.
    Frame white{60, 40, std::vector<uint8_t>(60 * 40 * 4, 255)};
    // A blur over a solid box: the box's colour, smeared, is still the box's colour.
    apply_masks(white.bytes, 60, 40,
                {mask(0, 10, 0, 0, 1, 1, core::Cover::Solid), mask(0, 10, 0.2f, 0.2f, 0.3f, 0.3f, core::Cover::Blur)}, 1);
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 60; ++x) ASSERT_TRUE(is_dark_fill(white.at(x, y)));
}

// One frame whose first `block` columns are white and the rest black, smeared whole: the
// block averages are 255 for the first column of blocks and 0 for the others, so every pixel
// of a row is 255 × (1 − weight) inside the first two blocks' span and 0 beyond.
void expect_block_size(uint32_t height, uint32_t block) {
    // With blocks of 45 the frame is 183 wide: four whole blocks and one of 3 columns.
    const uint32_t width = block * 4 + 3;  // a narrower last block
    Frame f{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = f.at(x, y);
            const uint8_t v = x < block ? 255 : 0;
            p[kRed] = p[kGreen] = p[kBlue] = v;
            p[kAlpha] = 255;
        }
    apply_masks(f.bytes, width, height, {mask(0, 1, 0, 0, 1, 1, core::Cover::Blur)}, 0.5);
    // Division rounded up, so the narrow last block counts: (183 + 44) / 45 = 5.
    const uint32_t blocks = (width + block - 1) / block;
    // The columns are uniform from top to bottom, so three rows stand for the rest.
    for (uint32_t y : {0u, height / 2, height - 1})
        for (uint32_t x = 0; x < width; ++x) {
            // The pixel's centre measured in blocks from the centre of the first one. With blocks
            // of 8, x = 8 gives 8.5 / 8 − 0.5 = 0.5625, so 255 × 0.4375 rounds to 112; x = 12
            // gives 1.0625, past the second centre, so 0.
            float fx = (x + 0.5f) / float(block) - 0.5f;
            // Beyond the outermost centres there is no second block to blend with, and the colour
            // stays level: x = 3 would give −0.0625 and is taken as 0, full white.
            fx = std::clamp(fx, 0.0f, float(blocks - 1));
            const float base = std::floor(fx);
            const float expected = base == 0 ? std::round(255 * (1 - (fx - base))) : 0;
            const uint8_t* p = f.at(x, y);
            ASSERT_EQ(p[kRed], expected) << "height " << height << " x " << x;
            ASSERT_EQ(p[kGreen], expected);
            ASSERT_EQ(p[kBlue], expected);
            ASSERT_EQ(p[kAlpha], 255);
        }
}

TEST(ApplyMasks, BlurBlockSizeFollowsTheFrameHeight) {
    struct Case {
        uint32_t height, block;
    };
    // A 24th of the height, at least 8.
    const Case cases[] = {{1080, 45}, {150, 8}, {192, 8}, {216, 9}, {100, 8}, {720, 30}};
    for (const Case& c : cases) expect_block_size(c.height, c.block);
}

TEST(ApplyMasks, BlurSmearsOnlyItsRectangleAndMakesItOpaque) {
    Frame f = noise(200, 120);
    // As alpha goes from 200 to 255 inside the rectangle, each pixel there differs from before
    // whatever its colour, which makes the rectangle found below exact.
    for (size_t i = kAlpha; i < f.bytes.size(); i += 4) f.bytes[i] = 200;  // not opaque before
    const Frame before = f;
    apply_masks(f.bytes, 200, 120, {mask(0, 10, 0.3f, 0.25f, 0.4f, 0.5f, core::Cover::Blur)}, 1);
    const Changed c = changed(before, f);
    EXPECT_EQ(c, (Changed{59, 29, 142, 91}));  // (0.3 + 0.4) × 200 = 140.00001 → 141 + 1
    // Within the rectangle the picture is smooth: neighbours differ little, unlike the noise.
    long worst = 0;
    for (uint32_t y = c.top; y < c.bottom; ++y)
        for (uint32_t x = c.left + 1; x < c.right; ++x) {
            // At this height the blocks are 8 wide, so a step to the next pixel is about an eighth
            // of the difference between two block averages, and averaging noise brings those close
            // together. The loop starts one column in because it looks at the left neighbour.
            worst = std::max<long>(worst, std::labs(long(f.at(x, y)[kRed]) - long(f.at(x - 1, y)[kRed])));
            ASSERT_EQ(f.at(x, y)[kAlpha], 255);
        }
    EXPECT_LT(worst, 20);
}

TEST(ApplyMasks, UniformAreaStaysTheSame) {
    // Averaging and blending equal colours must give back exactly the same numbers; a rounding
    // error of 1 in either step would fail the comparison.
    Frame f{64, 48, std::vector<uint8_t>(64 * 48 * 4)};
    for (size_t i = 0; i < f.bytes.size(); i += 4) {
        f.bytes[i + kRed] = 10;
        f.bytes[i + kGreen] = 120;
        f.bytes[i + kBlue] = 250;
        f.bytes[i + kAlpha] = 255;
    }
    const Frame before = f;
    apply_masks(f.bytes, 64, 48, {mask(0, 10, 0.1f, 0.1f, 0.7f, 0.7f, core::Cover::Blur)}, 1);
    EXPECT_EQ(f.bytes, before.bytes);
}

}  // namespace
}  // namespace vesperlark::render
