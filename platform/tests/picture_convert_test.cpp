#include "platform/picture_convert.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace convert = platform::convert;
namespace px = vesperlark::pixels;

namespace {

// Up to 2560 × 1440 the recorder converts on its own thread; above, in bands of about two
// million pixels, at most four.
TEST(PictureConvert, BandsByThePicturesSize) {
    struct Case {
        uint32_t w, h;
        unsigned bands;
    };
    const std::vector<Case> cases{{1920, 1080, 1}, {2560, 1440, 1}, {2562, 1440, 2}, {3440, 1440, 2},
                                  {3840, 2160, 4}, {5120, 2880, 4}, {2, 2, 1}};
    for (const Case& c : cases) EXPECT_EQ(convert::band_count(c.w, c.h), c.bands) << c.w << "x" << c.h;
}

// The banded conversion of a picture above 1440p gives the bytes of one pass over it, for each
// band count the recorder may choose, with the screen's and the encoder's strides.
TEST(PictureConvert, BandsGiveTheBytesOfOnePass) {
    const uint32_t w = 3840, h = 2162;  // row pairs that don't split evenly into the bands
    const size_t stride = size_t{w} * 4 + 64, y_stride = w + 32, c_stride = w / 2 + 32;
    std::vector<uint8_t> bgra(stride * h);
    uint32_t seed = 11;
    for (size_t i = 0; i < bgra.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        bgra[i] = uint8_t(seed >> 24);
    }
    auto planes_of = [&](std::vector<uint8_t>& y, std::vector<uint8_t>& u, std::vector<uint8_t>& v) {
        y.assign(y_stride * h, 0);
        u.assign(c_stride * (h / 2), 0);
        v.assign(c_stride * (h / 2), 0);
        return px::Planes{y.data(), y_stride, u.data(), c_stride, v.data(), c_stride};
    };
    std::vector<uint8_t> y1, u1, v1;
    px::bgra_to_i420(bgra.data(), stride, w, 0, h, planes_of(y1, u1, v1));
    for (unsigned count : {1u, 2u, 3u, 4u}) {
        convert::Bands bands(count);
        std::vector<uint8_t> y, u, v;
        const px::Planes planes = planes_of(y, u, v);
        convert::bgra_to_i420_in_bands(bands, bgra.data(), stride, w, h, planes);
        EXPECT_TRUE(y == y1) << count;
        EXPECT_TRUE(u == u1) << count;
        EXPECT_TRUE(v == v1) << count;
        // Again on the same threads: each frame of a recording is a new run of the bands.
        std::vector<uint8_t> y2, u2, v2;
        convert::bgra_to_i420_in_bands(bands, bgra.data(), stride, w, h, planes_of(y2, u2, v2));
        EXPECT_TRUE(y2 == y1 && u2 == u1 && v2 == v1) << count;
    }
}

}  // namespace
