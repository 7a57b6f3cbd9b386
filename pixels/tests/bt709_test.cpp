#include "pixels/bt709.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace px = vesperlark::pixels;

namespace {

struct Converted {
    std::vector<uint8_t> y, u, v;
};

// The whole picture through the kernel, each plane its rows `pad` bytes longer than needed
// (the recorder's frames and planes have such strides).
Converted convert(const std::vector<uint8_t>& bgra, size_t stride, uint32_t w, uint32_t h, size_t pad) {
    Converted c{std::vector<uint8_t>((w + pad) * h, 0xee), std::vector<uint8_t>((w / 2 + pad) * (h / 2), 0xee),
                std::vector<uint8_t>((w / 2 + pad) * (h / 2), 0xee)};
    px::bgra_to_i420(bgra.data(), stride, w, 0, h, {c.y.data(), w + pad, c.u.data(), w / 2 + pad, c.v.data(), w / 2 + pad});
    return c;
}

// The same numbers in floating point, rounded: the BT.709 matrix scaled to TV range.
struct Reference {
    double y, u, v;
};
Reference reference(double r, double g, double b) {
    return {16 + (0.2126 * r + 0.7152 * g + 0.0722 * b) * 219 / 255,
            128 + (-0.2126 * r - 0.7152 * g + 0.9278 * b) / 1.8556 * 224 / 255,
            128 + (0.7874 * r - 0.7152 * g - 0.0722 * b) / 1.5748 * 224 / 255};
}

// The colours of a screen: black, white, the window's own dark grey and the primaries, each
// within rounding of the matrix, and grey staying without colour.
TEST(Bt709, ScreenColoursWithinRoundingOfTheMatrix) {
    struct Case {
        uint8_t r, g, b;
        uint8_t y, u, v;  // exact where known
        bool exact;
    };
    const std::vector<Case> cases{
        {0, 0, 0, 16, 128, 128, true},         {255, 255, 255, 235, 128, 128, true},
        {24, 24, 27, 37, 129, 128, true},      {128, 128, 128, 126, 128, 128, true},
        {255, 0, 0, 0, 0, 0, false},           {0, 255, 0, 0, 0, 0, false},
        {0, 0, 255, 0, 0, 0, false},           {250, 180, 30, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bgra;
        for (int i = 0; i < 4; ++i) bgra.insert(bgra.end(), {c.b, c.g, c.r, 255});
        const Converted got = convert(bgra, 8, 2, 2, 0);
        const Reference want = reference(c.r, c.g, c.b);
        for (uint8_t y : got.y) EXPECT_LE(std::abs(y - want.y), 0.51) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_LE(std::abs(got.u[0] - want.u), 0.51) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_LE(std::abs(got.v[0] - want.v), 0.51) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        if (c.exact) {
            EXPECT_EQ((std::vector<uint8_t>{got.y[0], got.u[0], got.v[0]}), (std::vector<uint8_t>{c.y, c.u, c.v}));
        }
    }
}

// Strides longer than the rows, as the screen's and the encoder's are: the padding is neither
// read into the picture nor written, and each chroma sample is the mean of its block.
TEST(Bt709, StridesLeaveThePaddingAlone) {
    const uint32_t w = 6, h = 4;
    const size_t stride = w * 4 + 12;
    std::vector<uint8_t> bgra(stride * h, 0x55);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = bgra.data() + y * stride + x * 4;
            p[0] = uint8_t(40 * x), p[1] = uint8_t(60 * y), p[2] = uint8_t(200 - 30 * x), p[3] = 255;
        }
    const Converted padded = convert(bgra, stride, w, h, 5);
    std::vector<uint8_t> packed;
    for (uint32_t y = 0; y < h; ++y) packed.insert(packed.end(), bgra.begin() + y * stride, bgra.begin() + y * stride + w * 4);
    const Converted tight = convert(packed, w * 4, w, h, 0);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) EXPECT_EQ(padded.y[y * (w + 5) + x], tight.y[y * w + x]);
        for (uint32_t x = w; x < w + 5; ++x) EXPECT_EQ(padded.y[y * (w + 5) + x], 0xee);
    }
    for (uint32_t y = 0; y < h / 2; ++y) {
        for (uint32_t x = 0; x < w / 2; ++x) {
            EXPECT_EQ(padded.u[y * (w / 2 + 5) + x], tight.u[y * (w / 2) + x]);
            EXPECT_EQ(padded.v[y * (w / 2 + 5) + x], tight.v[y * (w / 2) + x]);
        }
        for (uint32_t x = w / 2; x < w / 2 + 5; ++x) EXPECT_EQ(padded.u[y * (w / 2 + 5) + x], 0xee);
    }
}

// Wide rows (the vector loops and their leftovers) give the bytes of each block converted
// alone, on the pixels of every build of the kernel the processor runs.
TEST(Bt709, WideRowsGiveTheBytesOfEachBlockAlone) {
    const uint32_t w = 1006, h = 4;
    std::vector<uint8_t> bgra(size_t{w} * h * 4);
    uint32_t seed = 7;
    for (size_t i = 0; i < bgra.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        bgra[i] = i % 4 == 3 ? 255 : uint8_t(seed >> 24);
    }
    const Converted whole = convert(bgra, size_t{w} * 4, w, h, 0);
    for (uint32_t y = 0; y < h; y += 2)
        for (uint32_t x = 0; x < w; x += 2) {
            std::vector<uint8_t> block;
            for (uint32_t row : {y, y + 1})
                block.insert(block.end(), bgra.begin() + (size_t{row} * w + x) * 4, bgra.begin() + (size_t{row} * w + x + 2) * 4);
            const Converted small = convert(block, 8, 2, 2, 0);
            ASSERT_EQ(small.y[0], whole.y[y * w + x]) << x << "," << y;
            ASSERT_EQ(small.y[3], whole.y[(y + 1) * w + x + 1]) << x << "," << y;
            ASSERT_EQ(small.u[0], whole.u[y / 2 * (w / 2) + x / 2]) << x << "," << y;
            ASSERT_EQ(small.v[0], whole.v[y / 2 * (w / 2) + x / 2]) << x << "," << y;
        }
}

}  // namespace
