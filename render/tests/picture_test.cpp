/*
 * Loads picture files through load_background_picture and checks the premultiplied pixels or the
 * error that comes back. The input comes from three places: PNGs written from known bytes, files
 * that ffmpeg makes from generated sources, and damaged or hand-built files. For the different
 * file kinds ffmpeg also serves as the reference decoder, so these tests need it to be installed.
 * Each test works in a temporary directory of its own, removed at the end.
 */
#include "render/picture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/file.hpp"
#include "base/process.hpp"
#include "render/tests/image_files.hpp"

namespace vesperlark::render {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh directory, so files of the same name in different tests can't meet.
class Picture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "render-picture-XXXXXX").string();
        // mkdtemp writes the real name over the X's, so dir_ may be set only afterwards. A fatal
        // failure here keeps the test's body from running.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A one-frame picture made by ffmpeg from a lavfi source.
    fs::path ffmpeg_picture(const std::string& name, const std::string& source, const std::string& pix_fmt) {
        const fs::path path = dir_ / name;
        std::vector<std::string> args{"-v", "error", "-y", "-f", "lavfi", "-i", source, "-frames:v", "1"};
        // ffmpeg applies an option to the file named after it, so this has to come before the
        // output path is added.
        if (!pix_fmt.empty()) args.insert(args.end(), {"-pix_fmt", pix_fmt});
        args.push_back(path.string());
        auto out = base::run({.program = "ffmpeg", .arguments = args});
        // A function that returns a value can't use ASSERT. After a failure the path still goes
        // back, and loading it will fail in the caller.
        EXPECT_TRUE(out && out->status.success()) << (out ? out->errors : out.error().message);
        return path;
    }

    fs::path dir_;
};

// Rows follow each other without padding, width × 4 bytes apart.
const uint8_t* at(const PixelBuffer& b, uint32_t x, uint32_t y) { return b.data() + (size_t{y} * b.width() + x) * 4; }

TEST_F(Picture, PremultipliesWithRounding) {
    struct Case {
        uint8_t r, g, b, a;     // straight, as stored in the file
        uint8_t pr, pg, pb;     // (c × a + 127) / 255
    };
    // With alpha 1, 200 becomes (200 + 127) / 255 = 1 and 100 becomes 227 / 255 = 0. With alpha
    // 127, 128 becomes 16383 / 255 = 64. Alpha 0 wipes the colour out.
    const Case cases[] = {
        {255, 0, 0, 128, 128, 0, 0},    {10, 20, 30, 255, 10, 20, 30}, {100, 200, 50, 0, 0, 0, 0},
        {200, 100, 51, 1, 1, 0, 0},     {255, 255, 255, 1, 1, 1, 1},   {128, 64, 1, 127, 64, 32, 0},
        {254, 253, 3, 254, 253, 252, 3},
    };
    // One row with a pixel for each case, so the column is the index of the case.
    testing::RgbaImage image{static_cast<uint32_t>(std::size(cases)), 1, {}};
    for (const Case& c : cases) image.rgba.insert(image.rgba.end(), {c.r, c.g, c.b, c.a});
    const fs::path path = dir_ / "alpha.png";
    // Some of the alphas are below 255, so write_png keeps the alpha channel.
    ASSERT_TRUE(testing::write_png(path, image));

    auto picture = load_background_picture(path);
    ASSERT_TRUE(picture) << picture.error().message;
    ASSERT_EQ(picture->width(), image.width);
    ASSERT_EQ(picture->height(), 1u);
    for (uint32_t i = 0; i < image.width; ++i) {
        const uint8_t* p = at(*picture, i, 0);
        EXPECT_EQ(p[kRed], cases[i].pr) << i;
        EXPECT_EQ(p[kGreen], cases[i].pg) << i;
        EXPECT_EQ(p[kBlue], cases[i].pb) << i;
        EXPECT_EQ(p[kAlpha], cases[i].a) << i;
    }
}

TEST_F(Picture, DecodesEveryKindAsFfmpegReadsIt) {
    struct Case {
        std::string name, source, pix_fmt;
        int tolerance;  // largest difference of a channel
        double mean;    // largest mean difference
    };
    // Flat colours and sharp edges: for the 8-bit lossless kinds they must come through without
    // any difference.
    const std::string bars = "testsrc2=s=48x20";
    // JPEG decoders upsample colour differently at sharp edges: smooth pictures for them.
    const std::string smooth = "gradients=s=48x20:seed=3";
    const Case cases[] = {
        {"rgb.jpg", smooth, "", 3, 0.1},
        {"grey.jpg", smooth, "gray", 3, 0.1},
        {"rgb.png", bars, "rgb24", 0, 0},
        {"rgba.png", bars + ",format=rgba,colorchannelmixer=aa=0.5", "rgba", 0, 0},
        {"grey.png", bars, "gray", 0, 0},
        {"grey_alpha.png", bars + ",format=ya8", "ya8", 0, 0},
        // 16 bits a channel: libpng rounds to 8 bits where ffmpeg drops the low byte.
        {"deep.png", bars, "rgb48be", 1, 0.5},
        {"deep_alpha.png", bars + ",format=rgba64be,colorchannelmixer=aa=0.3", "rgba64be", 1, 0.5},
        {"palette.png", bars, "pal8", 0, 0},
        {"mono.png", bars, "monob", 0, 0},
    };
    for (const Case& c : cases) {
        const fs::path path = ffmpeg_picture(c.name, c.source, c.pix_fmt);
        auto picture = load_background_picture(path);
        ASSERT_TRUE(picture) << c.name << ": " << picture.error().message;
        ASSERT_EQ(picture->width(), 48u) << c.name;
        ASSERT_EQ(picture->height(), 20u) << c.name;
        // ffmpeg's own reading of the file, premultiplied the way the picture must be.
        auto raw = base::run({.program = "ffmpeg",
                              .arguments = {"-v", "error", "-i", path.string(), "-f", "rawvideo", "-pix_fmt", "rgba",
                                            "-"}});
        ASSERT_TRUE(raw && raw->status.success());
        // Both hold 48 × 20 × 4 = 3840 bytes in the same pixel order, which lets one index serve
        // both below.
        ASSERT_EQ(raw->output.size(), picture->size());
        int worst = 0;
        double total = 0;
        for (size_t i = 0; i < raw->output.size(); i += 4) {
            const auto* q = reinterpret_cast<const uint8_t*>(raw->output.data() + i);
            const uint8_t* p = picture->data() + i;
            // The expected colours are premultiplied with the loaded picture's own alpha; the last
            // pair checks that alpha against ffmpeg's.
            const unsigned a = p[kAlpha];
            const int channels[4][2] = {
                {p[kRed], int((q[0] * a + 127) / 255)},
                {p[kGreen], int((q[1] * a + 127) / 255)},
                {p[kBlue], int((q[2] * a + 127) / 255)},
                {p[kAlpha], q[3]},
            };
            for (auto [ours, theirs] : channels) {
                worst = std::max(worst, std::abs(ours - theirs));
                total += std::abs(ours - theirs);
            }
        }
        EXPECT_LE(worst, c.tolerance) << c.name;
        // The mean is taken over single channels. It catches a slight shift of the whole picture
        // that would pass the limit on the largest difference.
        EXPECT_LE(total / double(raw->output.size()), c.mean) << c.name;
    }
}

TEST_F(Picture, JpegKeepsItsPicture) {
    // Left half red, right half blue: the order of the channels survives decoding.
    const fs::path path = ffmpeg_picture("halves.jpg", "color=c=red:s=32x16[a];color=c=blue:s=32x16[b];[a][b]hstack", "");
    auto picture = load_background_picture(path);
    ASSERT_TRUE(picture) << picture.error().message;
    EXPECT_EQ(picture->width(), 64u);
    // Both points lie 28 pixels or more from the seam, and the limits are loose because JPEG
    // doesn't keep colours exactly. Swapped channels would still fail by far.
    EXPECT_GT(at(*picture, 4, 8)[kRed], 200);
    EXPECT_LT(at(*picture, 4, 8)[kBlue], 60);
    EXPECT_GT(at(*picture, 60, 8)[kBlue], 200);
    EXPECT_LT(at(*picture, 60, 8)[kRed], 60);
}

// Big-endian, as PNG stores its numbers: 40000 becomes the bytes 0, 0, 156, 64. The braces build
// the string from four characters, so zero bytes are kept.
std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16 & 255), char(v >> 8 & 255), char(v & 255)}; }

// A chunk is the length of its data, its type, the data and a checksum. The length leaves out the
// type, while the checksum covers type and data but not the length.
std::string png_chunk(const std::string& type, const std::string& data) {
    const std::string body = type + data;
    uint32_t crc = 0xffffffffu;
    // unsigned char matters here: a byte above 127 would otherwise be extended with ones and spoil
    // the checksum.
    for (unsigned char ch : body) {
        crc ^= ch;
        // The CRC-32 of the PNG standard, bit by bit. 0 − (crc & 1) is all ones when the lowest
        // bit is set and 0 otherwise, so the polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    return be32(static_cast<uint32_t>(data.size())) + body + be32(crc ^ 0xffffffffu);
}

// The signature, the header of a 40000 × 2 RGB picture and the start of its pixel data.
std::string wide_png_header() {
    // After the two sizes come 8 bits a channel, colour type 2 for RGB, and zeros for compression,
    // filter and interlacing. libpng reads the header up to the first IDAT chunk, so an empty one
    // is enough to make the size known.
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", be32(40000) + be32(2) + std::string{8, 2, 0, 0, 0}) +
           png_chunk("IDAT", "");
}

TEST_F(Picture, Failures) {
    const fs::path good = ffmpeg_picture("good.png", "color=c=red:s=32x16", "rgb24");
    const fs::path jpeg = ffmpeg_picture("good.jpg", "color=c=red:s=32x16", "");
    auto bytes = base::read_file(good);
    auto jpeg_bytes = base::read_file(jpeg);
    ASSERT_TRUE(bytes && jpeg_bytes);
    ASSERT_TRUE(base::write_file(dir_ / "text.png", "just some words, not a picture"));
    // The signature takes 8 bytes and the header chunk 25, so the cut at 40 falls 7 bytes into the
    // next chunk, before its length and type are complete.
    ASSERT_TRUE(base::write_file(dir_ / "cut.png", bytes->substr(0, 40)));
    ASSERT_TRUE(base::write_file(dir_ / "empty.png", ""));
    // So short a start holds no image data, though it still begins like a JPEG.
    ASSERT_TRUE(base::write_file(dir_ / "cut.jpg", jpeg_bytes->substr(0, 20)));
    // A PNG that claims a picture wider than a pixel buffer can be: refused before decoding.
    ASSERT_TRUE(base::write_file(dir_ / "wide.png", wide_png_header()));
    struct Case {
        fs::path path;
        std::string message;
    };
    const Case cases[] = {
        {dir_ / "missing.png", "No such file or directory"},
        {dir_ / "text.png", "Not a PNG file"},
        {dir_ / "empty.png", "Not a PNG file"},
        {dir_ / "cut.png", "read beyond end of data"},
        {dir_ / "cut.jpg", "JPEG datastream contains no image"},
        {dir_ / "wide.png", "The picture can't be drawn"},
    };
    for (const Case& c : cases) {
        auto picture = load_background_picture(c.path);
        ASSERT_FALSE(picture) << c.path;
        // Looks for a part of the message, so text around the cause doesn't matter.
        EXPECT_NE(picture.error().message.find(c.message), std::string::npos)
            << c.path << ": " << picture.error().message;
    }
}

}  // namespace
}  // namespace vesperlark::render
