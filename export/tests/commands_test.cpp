/*
 * Compares the argument lists built for ffmpeg with the exact lists expected, and checks the small
 * calculations behind them: bit rate, decode size and frame count. No ffmpeg is run, so a change
 * in the order or spelling of an argument shows up here even where ffmpeg would accept both. Some
 * checks pick out one argument by its index, and these have to be counted again when an argument
 * is added before it.
 */
#include "export/commands.hpp"

#include "export/captions.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ex = vesperlark::exporting;
namespace core = vesperlark::core;

namespace {

// The rate is a tenth of a bit for each pixel of each frame: 1920 × 1080 × 30 / 10 = 6220800. For
// 320 × 180 at 30 that would be 172800, so the lower limit of 2000000 applies. Index 5 is the
// value after -b:v.
TEST(Commands, H264BitRate) {
    EXPECT_EQ(ex::h264_video_args(1920, 1080, 30),
              (std::vector<std::string>{"-c:v", "libx264", "-preset", "medium", "-b:v", "6220800"}));
    EXPECT_EQ(ex::h264_video_args(320, 180, 30)[5], "2000000");
    EXPECT_EQ(ex::h264_video_args(3840, 2160, 60)[5], "49766400");
}

// The frame rate is written with six decimals, so 1 / 1.5 becomes 0.666667. The file: prefix keeps
// ffmpeg from reading a colon in a path as the end of a protocol name. Index 9 in the later checks
// is the filter text after -vf.
TEST(Commands, DecoderAsksForTheRateAndSize) {
    struct Case {
        double rate;
        uint32_t w, h;
        std::string filter;
    };
    const std::vector<Case> cases{
        {30, 1280, 720, "fps=30.000000,scale=1280:720:flags=bicubic:out_color_matrix=bt601:out_range=tv"},
        {30.0 / 2, 640, 360, "fps=15.000000,scale=640:360:flags=bicubic:out_color_matrix=bt601:out_range=tv"},
        {1.0 / 1.5, 2, 2, "fps=0.666667,scale=2:2:flags=bicubic:out_color_matrix=bt601:out_range=tv"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ex::decoder_arguments("/takes/Demo/screen.mov", c.rate, c.w, c.h),
                  (std::vector<std::string>{"-v", "error", "-nostdin", "-threads", "4", "-i", "file:/takes/Demo/screen.mov",
                                            "-an", "-vf",
                                            c.filter, "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"}));
    // BT.709 is read as BT.709 also where the picture carries no tag to say so.
    EXPECT_EQ(ex::decoder_arguments("/takes/Demo/screen.mov", 30, 1280, 720, ex::DecodedMatrix::Bt709, true, true)[9],
              "fps=30.000000,scale=1280:720:flags=bicubic:in_color_matrix=bt709:out_color_matrix=bt709:out_range=tv");
    // A recording already in the colours asked for is only scaled.
    EXPECT_EQ(ex::decoder_arguments("/takes/Demo/screen.mov", 30, 1280, 720, ex::DecodedMatrix::Bt709, false)[9],
              "fps=30.000000,scale=1280:720:flags=bicubic");
}

// Which descriptions mean frames the decoder would only copy through its colour options.
TEST(Commands, ARecordingDecodesAsRecordedOnlyInTheColoursAskedFor) {
    using enum ex::DecodedMatrix;
    struct Case {
        std::string format;
        bool full_range;
        std::string matrix;
        ex::DecodedMatrix asked;
        bool as_recorded;
        // Zero stands for a size not given. The untagged cases that leave it so are expected to
        // read as BT.601.
        uint32_t width = 0, height = 0;
    };
    // Three things must hold together: the format is exactly yuv420p, the range is not full, and
    // the matrix is the one asked for. The tags smpte170m and bt470bg both count as BT.601, and an
    // explicit tag wins over the size, as the 1920 × 1080 smpte170m case shows.
    const std::vector<Case> cases{
        {"yuv420p", false, "", Bt601, true},          {"yuv420p", false, "unknown", Bt601, true},
        {"yuv420p", false, "smpte170m", Bt601, true}, {"yuv420p", false, "bt470bg", Bt601, true},
        {"yuv420p", false, "bt709", Bt709, true},     {"yuv420p", false, "bt709", Bt601, false},
        {"yuv420p", false, "", Bt709, false},         {"yuv420p", false, "bt2020nc", Bt601, false},
        {"yuv420p", true, "", Bt601, false},          {"yuv420p", true, "bt709", Bt709, false},
        {"yuvj420p", false, "", Bt601, false},        {"yuv444p", false, "", Bt601, false},
        {"yuv420p10le", false, "bt709", Bt709, false}, {"", false, "", Bt601, false},
        // An untagged picture reads by its size: BT.709 from 1280×720 up.
        {"yuv420p", false, "", Bt709, true, 1920, 1080}, {"yuv420p", false, "", Bt601, false, 1920, 1080},
        {"yuv420p", false, "unknown", Bt709, true, 1280, 720}, {"yuv420p", false, "", Bt601, true, 1024, 576},
        {"yuv420p", false, "smpte170m", Bt601, true, 1920, 1080}, {"yuv420p", true, "", Bt709, false, 1920, 1080},
    };
    for (const Case& c : cases) {
        vesperlark::tools::MediaProbe probe;
        probe.pixel_format = c.format;
        probe.full_range = c.full_range;
        probe.matrix = c.matrix;
        probe.width = c.width;
        probe.height = c.height;
        EXPECT_EQ(ex::decodes_as_recorded(probe, c.asked), c.as_recorded) << c.format << " " << c.matrix << " " << c.width;
    }
}

TEST(Commands, Mp4EncoderMappings) {
    ex::Mp4Encoder encoder{.width = 1920, .height = 1080, .fps = 30, .recording = "/t/Demo/screen.mov",
                           .output = "/t/Demo 1080p.mp4"};
    // Input 0 is the raw video on standard input, which has no header, so its format, size and
    // rate must come before its -i. Input 1 is the recording, used for its sound.
    const std::vector<std::string> head{"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
                                        "1920x1080", "-r", "30", "-i", "-", "-i", "file:/t/Demo/screen.mov"};
    const std::vector<std::string> tail{"-pix_fmt", "yuv420p",
                                        "-colorspace", "bt709",
                                        "-color_primaries", "bt709",
                                        "-color_trc", "bt709",
                                        "-color_range", "tv",
                                        "-c:v", "libx264", "-preset", "medium", "-b:v", "6220800",
                                        "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart",
                                        "file:/t/Demo 1080p.mp4"};
    // Only the part between the inputs and the codec settings differs from case to case, so each
    // check gives just that part.
    auto with = [&](std::vector<std::string> middle) {
        std::vector<std::string> all = head;
        all.insert(all.end(), middle.begin(), middle.end());
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    // The question mark makes the sound optional: a recording without an audio stream doesn't stop
    // ffmpeg.
    EXPECT_EQ(ex::mp4_encoder_arguments(encoder), with({"-map", "0:v:0", "-map", "1:a:0?"}));
    // Muting drops the audio mapping and leaves the audio codec settings in the tail as they are.
    encoder.mute = true;
    EXPECT_EQ(ex::mp4_encoder_arguments(encoder), with({"-map", "0:v:0"}));
    encoder.mute = false;
    // With a graph, the sound comes from its [aout] label and no longer straight from the
    // recording. The song's -i has to come before the mappings, as it is an input, and it becomes
    // input 2.
    encoder.graph = "[1:a:0]anull[aout]";
    encoder.music = {"/t/Demo/song.mp3"};
    EXPECT_EQ(ex::mp4_encoder_arguments(encoder), with({"-i", "file:/t/Demo/song.mp3", "-filter_complex",
                                                        "[1:a:0]anull[aout]", "-map", "0:v:0", "-map", "[aout]"}));
    // The script's path takes the place of the graph text, though graph is still set.
    encoder.graph_script = "/tmp/x/graph.txt";
    EXPECT_EQ(ex::mp4_encoder_arguments(encoder), with({"-i", "file:/t/Demo/song.mp3", "-filter_complex_script",
                                                        "/tmp/x/graph.txt", "-map", "0:v:0", "-map", "[aout]"}));
    // The 15 arguments of the head and the 8 of the middle fill indexes 0 to 22, so -vf is at 23,
    // its filter at 24, and the tail starts at 25.
    encoder.burn = true;
    auto burned = ex::mp4_encoder_arguments(encoder);
    EXPECT_EQ(burned[23], "-vf");
    EXPECT_EQ(burned[24], ex::burned_captions_filter());
    EXPECT_EQ(burned[25], "-pix_fmt");
}

TEST(Commands, DecodeSize) {
    struct Case {
        float box;
        std::vector<core::Zoom> zooms;
        uint32_t w, h;
        std::pair<uint32_t, uint32_t> size;
    };
    // The width is the box times the largest zoom, no wider than the recording, and both sides are
    // rounded down to even numbers of at least 2. For a box of 600 with zooms 1.5 and 0.5 the
    // width is 900, and 900 × 1080 / 1920 = 506.25 gives 506.
    const std::vector<Case> cases{
        {1790.4f, {}, 1920, 1080, {1790, 1006}},  // no zoom: the box's width, even
        {1790.4f, {{.scale = 2}}, 1920, 1080, {1920, 1080}},         // zoomed in: never past the recording
        {600.0f, {{.scale = 1.5f}, {.scale = 0.5f}}, 1920, 1080, {900, 506}},
        {0.5f, {}, 1920, 1080, {2, 2}},
        {1000.0f, {}, 1366, 768, {1000, 562}},
    };
    for (const Case& c : cases) EXPECT_EQ(ex::decode_size(c.box, c.zooms, c.w, c.h), c.size) << c.box;
}

// Seconds times rate divided by the third argument, rounded up: 3.5 × 30 / 1.5 = 70, and 10.01 ×
// 30 = 300.3 gives 301. Zero and NaN both give 1, so the count is never zero for them.
TEST(Commands, ExpectedFrames) {
    EXPECT_EQ(ex::expected_frames(10, 30, 1), 300u);
    EXPECT_EQ(ex::expected_frames(3.5, 30, 1.5), 70u);
    EXPECT_EQ(ex::expected_frames(10.01, 30, 1), 301u);
    EXPECT_EQ(ex::expected_frames(0, 30, 1), 1u);
    EXPECT_EQ(ex::expected_frames(std::nan(""), 30, 1), 1u);
}

// A GIF takes two runs over the same raw frames: the first writes the palette as a single picture,
// the second reads it back as input 1 and draws the frames with it. Both must be given the same
// size and rate, since raw frames carry neither.
TEST(Commands, GifRuns) {
    EXPECT_EQ(ex::gif_palette_arguments(640, 360, 15, "/tmp/p/palette.png"),
              (std::vector<std::string>{"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", "640x360",
                                        "-r", "15", "-i", "-", "-vf", "palettegen=stats_mode=full", "-update", "1",
                                        "file:/tmp/p/palette.png"}));
    EXPECT_EQ(ex::gif_encoder_arguments(640, 360, 15, "/tmp/p/palette.png", "/t/Demo.gif"),
              (std::vector<std::string>{"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", "640x360",
                                        "-r", "15", "-i", "-", "-i", "file:/tmp/p/palette.png", "-filter_complex",
                                        "[0:v][1:v]paletteuse=dither=bayer:bayer_scale=4:diff_mode=rectangle",
                                        "-loop", "0", "file:/t/Demo.gif"}));
}

}  // namespace
