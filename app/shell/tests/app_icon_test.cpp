/*
 * Checks that the icon picture decodes and scales to the tray and window sizes, and that the
 * Lanczos scaler treats size, colour and transparency properly. Generated pictures are handed to
 * ffmpeg as raw RGBA and come back as PNG files in a temporary home, where later steps find them
 * by name. ffmpeg's own scaling of the same picture is the yardstick for ours, so those tests need
 * an ffmpeg that base::run can start.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "app/shell/app_icon.hpp"
#include "app/shell/tests/test_support.hpp"
#include "base/file.hpp"
#include "base/process.hpp"

namespace vesperlark::shell {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

// An opaque picture with smooth and sharp detail: gradients, a disc and a checker corner.
RgbaImage test_picture(uint32_t w, uint32_t h) {
    RgbaImage img{std::vector<uint8_t>(size_t(w) * h * 4), w, h};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &img.pixels[(size_t(y) * w + x) * 4];
            double dx = x - w / 2.0, dy = y - h / 2.0;
            bool disc = dx * dx + dy * dy < (h / 3.0) * (h / 3.0);
            // Squares of 8 pixels in the top left quarter. A picture under 4 pixels wide gets
            // none, because w / 4 is then 0.
            bool check = x < w / 4 && y < h / 4 && ((x / 8 + y / 8) % 2 == 0);
            p[0] = disc ? 240 : static_cast<uint8_t>(255.0 * x / w);
            p[1] = check ? 255 : static_cast<uint8_t>(255.0 * y / h);
            p[2] = disc ? 40 : 128;
            p[3] = 255;
        }
    return img;
}

// The picture as a PNG, encoded by ffmpeg.
std::string png_of(const TempHome& home, const RgbaImage& img, const std::string& name) {
    // Raw RGBA has no header, so ffmpeg must be told the pixel format and the size; a wrong size
    // would shear the picture or leave the frame short.
    fs::path raw = home.root / (name + ".rgba");
    fs::path png = home.root / (name + ".png");
    EXPECT_TRUE(base::write_file(raw, std::string_view(reinterpret_cast<const char*>(img.pixels.data()), img.pixels.size())));
    auto r = base::run({.program = "ffmpeg",
                        .arguments = {"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgba", "-s",
                                      std::to_string(img.width) + "x" + std::to_string(img.height), "-i", raw.string(),
                                      "-frames:v", "1", png.string()}});
    EXPECT_TRUE(r && r->status.success()) << (r ? r->errors : r.error().message);
    return *base::read_file(png);
}

// ffmpeg's own Lanczos (radius 3) scaling of the same PNG, as raw RGBA.
std::string ffmpeg_scaled(const TempHome& home, const std::string& png_name, uint32_t w, uint32_t h) {
    fs::path out = home.root / (png_name + "-scaled.rgba");
    auto r = base::run({.program = "ffmpeg",
                        .arguments = {"-v", "error", "-y", "-i", (home.root / (png_name + ".png")).string(), "-vf",
                                      fmt::format("scale={}:{}:flags=lanczos+accurate_rnd+full_chroma_int", w, h),
                                      "-f", "rawvideo", "-pix_fmt", "rgba", out.string()}});
    EXPECT_TRUE(r && r->status.success()) << (r ? r->errors : r.error().message);
    return *base::read_file(out);
}

TEST(AppIcon, TheEmbeddedPictureGivesTheTrayAndWindowIcons) {
    auto picture = decode_png(app_icon_png());
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 1024u);
    EXPECT_EQ(picture->height, 1024u);

    // The 44 asked for is a height. The picture is square, so the width comes out as 44 too.
    auto tray = tray_icon_image(app_icon_png(), 44);
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->width, 44u);
    EXPECT_EQ(tray->height, 44u);
    EXPECT_EQ(tray->pixels.size(), 44u * 44 * 4);

    auto window = window_icon_image();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->width, 64u);
    EXPECT_EQ(window->height, 64u);
    EXPECT_EQ(window->pixels.size(), 64u * 64 * 4);
    // The rounded corners stay clear and the middle stays solid.
    EXPECT_EQ(window->pixels[3], 0);
    // The alpha of pixel (32, 32): row 32 of 64 starts at pixel 2048, so this is byte 2080 * 4 + 3
    // = 8323.
    EXPECT_EQ(window->pixels[(32 * 64 + 32) * 4 + 3], 255);
}

TEST(AppIcon, TrayScalingKeepsTheAspectAndOnlyShrinks) {
    TempHome home;
    struct Case {
        uint32_t w, h, size;
        uint32_t out_w, out_h;
    };
    // The width follows the height's factor: 300x100 at 44 gives 300 * 44 / 100 = 132.
    const Case cases[] = {
        {300, 100, 44, 132, 44},
        {100, 300, 44, 15, 44},  // 14.67 rounds to 15
        {1, 300, 44, 1, 44},     // 0.15 rounds to 0, kept at 1
        {32, 32, 44, 32, 32},    // not taller than asked: unchanged
        {50, 44, 44, 50, 44},
    };
    for (const Case& c : cases) {
        RgbaImage img = test_picture(c.w, c.h);
        std::string png = png_of(home, img, "case");
        auto scaled = tray_icon_image(png, c.size);
        ASSERT_TRUE(scaled);
        EXPECT_EQ(scaled->width, c.out_w) << c.w << "x" << c.h;
        EXPECT_EQ(scaled->height, c.out_h) << c.w << "x" << c.h;
        // A picture no taller than asked must come back byte for byte, so neither decoding nor a
        // needless scaling pass may touch it.
        if (c.h <= c.size) {
            EXPECT_EQ(scaled->pixels, img.pixels);
        }
    }
}

TEST(AppIcon, ScalingAgreesWithFfmpegsLanczos) {
    TempHome home;
    RgbaImage img = test_picture(1024, 1024);
    // Called for the square.png it leaves in the home, which ffmpeg_scaled opens by that name.
    png_of(home, img, "square");
    // 300x180 shrinks by about 3.4 across and 5.7 down, so a scaler that mixed up its two axes
    // would show here.
    for (auto [w, h] : {std::pair{44u, 44u}, {64u, 64u}, {300u, 180u}}) {
        RgbaImage ours = scale_lanczos3(img, w, h);
        std::string theirs = ffmpeg_scaled(home, "square", w, h);
        ASSERT_EQ(theirs.size(), ours.pixels.size());
        // Away from the borders, where the two treat missing samples differently.
        int worst = 0;
        double total = 0;
        int count = 0;
        // Written as y + 3 < h because h is unsigned and h - 3 would wrap for a tiny height. At
        // 44x44 this leaves 38 * 38 pixels, or 4332 colour samples.
        for (uint32_t y = 3; y + 3 < h; ++y)
            for (uint32_t x = 3; x + 3 < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    size_t i = (size_t(y) * w + x) * 4 + c;
                    // The string's char may be signed: without the cast to uint8_t a byte of 240
                    // would read as -16 there and the difference would be far off.
                    int d = std::abs(int(ours.pixels[i]) - int(static_cast<uint8_t>(theirs[i])));
                    worst = std::max(worst, d);
                    total += d;
                    ++count;
                }
        // ffmpeg works in fixed point and places its taps a little differently at odd ratios, which
        // shows only next to the picture's hard edges.
        EXPECT_LE(worst, 8) << w << "x" << h;
        // The mean catches a slight shift over the whole picture, which the looser limit on the
        // worst sample would let through.
        EXPECT_LT(total / count, 0.2) << w << "x" << h;
    }
}

TEST(AppIcon, TranslucentColourSurvivesScaling) {
    RgbaImage img{{}, 200, 120};
    for (int i = 0; i < 200 * 120; ++i) img.pixels.insert(img.pixels.end(), {10, 200, 30, 128});
    RgbaImage out = scale_lanczos3(img, 64, 64);
    // A picture of one colour must stay that colour wherever the filter's weights fall. Colour may
    // be off by one from rounding, alpha may not.
    for (size_t i = 0; i < out.pixels.size(); i += 4) {
        ASSERT_NEAR(out.pixels[i + 0], 10, 1);
        ASSERT_NEAR(out.pixels[i + 1], 200, 1);
        ASSERT_NEAR(out.pixels[i + 2], 30, 1);
        ASSERT_EQ(out.pixels[i + 3], 128);
    }
    // Fully clear pixels beside solid ones don't bleed black into the edge.
    RgbaImage half{{}, 100, 100};
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            half.pixels.insert(half.pixels.end(), x < 50 ? std::initializer_list<uint8_t>{0, 0, 0, 0}
                                                          : std::initializer_list<uint8_t>{250, 250, 250, 255});
    // Shrinking by 5 puts the border between clear and solid, at x = 50, between output columns 9
    // and 10; the row read below crosses it.
    RgbaImage edge = scale_lanczos3(half, 20, 20);
    for (int x = 0; x < 20; ++x) {
        const uint8_t* p = &edge.pixels[(10 * 20 + x) * 4];
        // Nearly clear pixels are passed over, since their colour hardly shows. For the rest,
        // averaging colour without regard to alpha would give about 125 where clear and solid
        // weigh the same, well under 240.
        if (p[3] > 16) {
            EXPECT_GE(p[0], 240) << x;
        }
    }
}

TEST(AppIcon, UndecodableBytesGiveNothing) {
    // The cut piece still starts with a valid PNG signature, so the decoder has to notice the
    // missing data and not just a wrong beginning.
    std::string truncated(app_icon_png().substr(0, 2000));
    for (std::string_view bytes : {std::string_view("not a png"), std::string_view(), std::string_view(truncated)}) {
        EXPECT_FALSE(decode_png(bytes));
        EXPECT_FALSE(tray_icon_image(bytes, 44));
    }
}

}  // namespace
}  // namespace vesperlark::shell
