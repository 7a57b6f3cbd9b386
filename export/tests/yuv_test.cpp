#include "export/yuv.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "export/tests/export_test_support.hpp"

namespace ex = vesperlark::exporting;

namespace {

// Our conversion against ffmpeg's own (the BT.709 matrix, TV range, with exact rounding) on
// the test picture: the same within rounding and the placement of chroma samples.
TEST(Yuv, MatchesFfmpegsConversion) {
    const uint32_t w = 320, h = 180;
    base::RunOutput picture = export_test::run_program(
        "ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=1", "-frames:v", "1", "-f",
                   "rawvideo", "-pix_fmt", "bgra", "-"});
    ASSERT_EQ(picture.output.size(), size_t{w} * h * 4);
    const auto* bgra = reinterpret_cast<const uint8_t*>(picture.output.data());
    std::vector<uint8_t> ours(ex::yuv420p_size(w, h));
    ex::bgra_to_yuv420p({bgra, picture.output.size()}, w, h, ours);

    base::RunOutput theirs = export_test::run_program(
        "ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=1", "-frames:v", "1", "-vf",
                   "format=bgra,scale=out_color_matrix=bt709:out_range=tv:flags=accurate_rnd+full_chroma_inp", "-f",
                   "rawvideo", "-pix_fmt", "yuv420p", "-"});
    ASSERT_EQ(theirs.output.size(), ours.size());
    size_t luma_off = 0;
    double chroma_difference = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        const int d = std::abs(int(ours[i]) - int(uint8_t(theirs.output[i])));
        if (i < size_t{w} * h) luma_off += d > 1;
        else chroma_difference += d;
    }
    EXPECT_EQ(luma_off, 0u);
    // ffmpeg places its chroma samples to the left of the block, we in its middle: they part
    // only along sharp colour edges.
    EXPECT_LT(chroma_difference / double(w * h / 2), 2.0);

    // Black, white and "#18181b".
    struct Case {
        uint8_t b, g, r;
        uint8_t y, u, v;
    };
    for (const Case c : {Case{0, 0, 0, 16, 128, 128}, Case{255, 255, 255, 235, 128, 128}, Case{27, 24, 24, 37, 129, 128}}) {
        std::vector<uint8_t> pixels;
        for (int i = 0; i < 4; ++i) pixels.insert(pixels.end(), {c.b, c.g, c.r, 255});
        std::vector<uint8_t> yuv(6);
        ex::bgra_to_yuv420p(pixels, 2, 2, yuv);
        EXPECT_EQ(yuv, (std::vector<uint8_t>{c.y, c.y, c.y, c.y, c.u, c.v})) << int(c.r);
    }
}

}  // namespace
