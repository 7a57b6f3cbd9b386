#include "export/yuv.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <random>

#include "export/commands.hpp"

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

// The decoder runs on a few threads of its own choosing: the frames are those of ffmpeg's own
// choice of threads, byte for byte, for a recording with B-frames and several slices.
TEST(Yuv, TheDecodersThreadsChangeNoByte) {
    export_test::TempFolder folder("yuv-threads");
    const auto file = folder / "frames.mp4";
    export_test::ffmpeg_ok({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30", "-frames:v", "45", "-c:v", "libx264",
                            "-preset", "veryfast", "-bf", "3", "-x264-params", "slices=4", "-pix_fmt", "yuv420p",
                            file.string()});
    std::vector<std::string> ours = ex::decoder_arguments(file, 30, 320, 180);
    std::vector<std::string> theirs = ours;
    const auto threads = std::find(theirs.begin(), theirs.end(), "-threads");
    ASSERT_NE(threads, theirs.end());
    theirs.erase(threads, threads + 2);
    const std::string a = export_test::run_program("ffmpeg", ours).output;
    const std::string b = export_test::run_program("ffmpeg", theirs).output;
    EXPECT_EQ(a.size(), ex::yuv420p_size(320, 180) * 45);
    EXPECT_TRUE(a == b);
}

// The decoder's yuv420p turned into pixels against ffmpeg's own decoding to bgra, for
// recordings of either matrix, either range and a pixel format with full chroma, the decoder
// asked for either matrix: it converts what differs, so the colours stay. The parts left are the rounding and,
// along sharp colour edges of the test picture, the chroma's halved resolution.
TEST(Yuv, DecodedFramesKeepTheRecordingsColours) {
    export_test::TempFolder folder("yuv");
    const uint32_t w = 320, h = 180;
    using enum ex::DecodedMatrix;
    struct Case {
        const char* name;
        std::vector<std::string> tags;  // of the recording's encoder
        ex::DecodedMatrix matrix;       // asked of the decoder
        double least_psnr;
        bool as_recorded;  // the decoder has no colours to convert
    };
    const std::vector<std::string> bt709{"-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_range", "tv"};
    const std::vector<Case> cases{
        {"untagged", {"-pix_fmt", "yuv420p"}, Bt601, 45, true},
        {"untagged-709", {"-pix_fmt", "yuv420p"}, Bt709, 40, false},
        {"bt709", bt709, Bt709, 45, true},
        {"bt709-601", bt709, Bt601, 40, false},
        {"smpte170m", {"-pix_fmt", "yuv420p", "-colorspace", "smpte170m"}, Bt601, 45, true},
        {"full-range", {"-pix_fmt", "yuvj420p", "-color_range", "pc"}, Bt601, 45, false},
        {"444", {"-pix_fmt", "yuv444p"}, Bt601, 28, false},
    };
    for (const Case& c : cases) {
        const auto file = folder / (std::string(c.name) + ".mkv");
        std::vector<std::string> make{"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=10", "-frames:v", "3",
                                      "-c:v", "libx264", "-qp", "0"};
        make.insert(make.end(), c.tags.begin(), c.tags.end());
        make.push_back(file.string());
        export_test::ffmpeg_ok(make);
        const std::string theirs =
            export_test::run_program("ffmpeg", {"-v", "error", "-i", file.string(), "-frames:v", "1", "-f", "rawvideo",
                                                "-pix_fmt", "bgra", "-"})
                .output;
        std::vector<std::string> decode = ex::decoder_arguments(file, 10, w, h, c.matrix);
        decode.insert(decode.end() - 1, {"-frames:v", "1"});
        const std::string decoded = export_test::run_program("ffmpeg", decode).output;
        // Where the description says the frames are what the colour options ask for, the
        // decoder without them gives the same bytes, at the recording's size and scaled.
        auto probed = vesperlark::tools::probe_media("ffmpeg", file);
        ASSERT_TRUE(probed.has_value()) << probed.error().message;
        ASSERT_EQ(ex::decodes_as_recorded(*probed, c.matrix), c.as_recorded) << c.name;
        if (c.as_recorded)
            for (const auto& [dw, dh] : {std::pair{w, h}, std::pair{200u, 112u}}) {
                std::vector<std::string> converting = ex::decoder_arguments(file, 10, dw, dh, c.matrix);
                std::vector<std::string> plain = ex::decoder_arguments(file, 10, dw, dh, c.matrix, false);
                converting.insert(converting.end() - 1, {"-frames:v", "3"});
                plain.insert(plain.end() - 1, {"-frames:v", "3"});
                const std::string expected = export_test::run_program("ffmpeg", converting).output;
                ASSERT_EQ(expected.size(), size_t{dw} * dh * 3 / 2 * 3) << c.name;
                EXPECT_TRUE(export_test::run_program("ffmpeg", plain).output == expected) << c.name << " " << dw;
            }
        const std::string ours = export_test::decoded_as_bgra(decoded, w, h, c.matrix);
        ASSERT_EQ(ours.size(), size_t{w} * h * 4) << c.name;
        ASSERT_EQ(theirs.size(), ours.size()) << c.name;
        double squares = 0;
        bool opaque = true;
        for (size_t i = 0; i < ours.size(); ++i) {
            if (i % 4 == 3) {
                opaque = opaque && uint8_t(ours[i]) == 255;
                continue;
            }
            const double d = double(uint8_t(ours[i])) - double(uint8_t(theirs[i]));
            squares += d * d;
        }
        const double psnr = 10 * std::log10(255.0 * 255.0 / (squares / (double(w) * h * 3)));
        EXPECT_GT(psnr, c.least_psnr) << c.name;
        EXPECT_TRUE(opaque) << c.name;
    }

    // Black, white, grey and the primaries of BT.601 TV range, exactly.
    struct Pixel {
        uint8_t y, u, v;
        uint8_t b, g, r;
    };
    for (const Pixel p : {Pixel{16, 128, 128, 0, 0, 0}, Pixel{235, 128, 128, 255, 255, 255},
                          Pixel{126, 128, 128, 128, 128, 128}, Pixel{81, 90, 240, 0, 0, 255},
                          Pixel{145, 54, 34, 0, 255, 0}, Pixel{41, 240, 110, 255, 0, 0}}) {
        const std::vector<uint8_t> yuv{p.y, p.y, p.y, p.y, p.u, p.v};
        std::vector<uint8_t> bgra(16);
        ex::yuv420p_to_bgra(yuv, 2, 2, bgra);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(bgra[4 * i], p.b, 1) << int(p.y);
            EXPECT_NEAR(bgra[4 * i + 1], p.g, 1) << int(p.y);
            EXPECT_NEAR(bgra[4 * i + 2], p.r, 1) << int(p.y);
            EXPECT_EQ(bgra[4 * i + 3], 255);
        }
    }
}

// Opaque pixels of random colours, the same for the same seed.
static std::vector<uint8_t> random_opaque_picture(uint32_t w, uint32_t h, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bgra(size_t{w} * h * 4);
    for (size_t i = 0; i < bgra.size(); ++i) bgra[i] = i % 4 == 3 ? 255 : uint8_t(random());
    return bgra;
}

// Both conversions run whole rows in vector registers (the widest the processor has) and
// the last few pixels of a row one by one: a wide picture converted whole gives the bytes of
// its 2 × 2 blocks converted one at a time, which take only the one-by-one path.
TEST(Yuv, WideRowsGiveTheBytesOfSmallBlocks) {
    const uint32_t w = 998, h = 4;
    const std::vector<uint8_t> bgra = random_opaque_picture(w, h, 3);
    std::vector<uint8_t> yuv(ex::yuv420p_size(w, h));
    ex::bgra_to_yuv420p(bgra, w, h, yuv);
    std::vector<uint8_t> back(bgra.size());
    ex::yuv420p_to_bgra(yuv, w, h, back, ex::DecodedMatrix::Bt709);

    const uint8_t* u = yuv.data() + size_t{w} * h;
    const uint8_t* v = u + size_t{w / 2} * (h / 2);
    for (uint32_t y = 0; y < h; y += 2)
        for (uint32_t x = 0; x < w; x += 2) {
            std::vector<uint8_t> block;
            for (uint32_t row : {y, y + 1})
                block.insert(block.end(), bgra.begin() + (size_t{row} * w + x) * 4,
                             bgra.begin() + (size_t{row} * w + x + 2) * 4);
            std::vector<uint8_t> small(6);
            ex::bgra_to_yuv420p(block, 2, 2, small);
            const size_t c = size_t{y / 2} * (w / 2) + x / 2;
            const std::vector<uint8_t> whole{yuv[size_t{y} * w + x], yuv[size_t{y} * w + x + 1],
                                             yuv[size_t{y + 1} * w + x], yuv[size_t{y + 1} * w + x + 1], u[c], v[c]};
            ASSERT_EQ(small, whole) << x << "," << y;

            std::vector<uint8_t> pixels(16);
            ex::yuv420p_to_bgra(small, 2, 2, pixels, ex::DecodedMatrix::Bt709);
            for (uint32_t row : {0u, 1u})
                ASSERT_TRUE(std::equal(pixels.begin() + row * 8, pixels.begin() + row * 8 + 8,
                                       back.begin() + (size_t{y + row} * w + x) * 4))
                    << x << "," << y + row;
        }
}

// A picture that is a known one but for a few pixels converts to the bytes of the plain
// conversion: changes at a row's ends, on either row of a pair, on both sides of the blocks
// compared together, and none at all.
TEST(Yuv, OverAKnownPictureGivesThePlainConversion) {
    const uint32_t w = 998, h = 6;
    const std::vector<uint8_t> known = random_opaque_picture(w, h, 5);
    std::vector<uint8_t> known_yuv(ex::yuv420p_size(w, h));
    ex::bgra_to_yuv420p(known, w, h, known_yuv);
    struct Change {
        uint32_t x, y;
        size_t channel;
    };
    const std::vector<std::vector<Change>> cases = {
        {},
        {{0, 0, 0}},
        {{w - 1, h - 1, 2}},
        {{63, 1, 1}, {64, 1, 1}},
        {{500, 3, 0}, {501, 2, 3}},
        {{127, 4, 2}, {960, 5, 1}, {997, 0, 0}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        std::vector<uint8_t> picture = known;
        for (const Change& c : cases[i]) picture[(size_t{c.y} * w + c.x) * 4 + c.channel] ^= 0x5a;
        std::vector<uint8_t> plain(known_yuv.size()), over(known_yuv.size(), 7);
        ex::bgra_to_yuv420p(picture, w, h, plain);
        ex::bgra_to_yuv420p_over(picture, w, h, over, known, known_yuv);
        EXPECT_EQ(over, plain) << "case " << i;
        if (i > 0) {
            EXPECT_NE(plain, known_yuv) << "case " << i;
        }
    }
}

}  // namespace
