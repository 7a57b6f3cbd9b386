// Loudness and sound streams measured by the real ffmpeg on fixtures made in the test by
// espeak-ng, sox and ffmpeg.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <optional>

#include "base/file.hpp"
#include "base/process.hpp"
#include "ffmpeg/loudness.hpp"
#include "ffmpeg/probe.hpp"

namespace fs = std::filesystem;
using namespace vesperlark;
using ::testing::StartsWith;

namespace {

// The measuring tests build small media files in a temporary folder, pass them to the tools
// functions along with this ffmpeg path, and compare the answers with figures worked out from how
// the files were made. The window arithmetic rests on one fact: at 16 kHz a window of 0.05 s is
// 800 samples. A fixture command that fails is recorded without stopping the test, so its message
// comes before the failures it causes. The tests of the filter text, the JSON and the picture size
// need no media files and work on values or descriptions written by hand.
const fs::path ffmpeg = "/usr/bin/ffmpeg";

// Uses EXPECT, not ASSERT, because a function that returns a value can't hold a fatal assertion. A
// program that can't be started gives an empty string; one that starts but exits with an error
// still gives whatever it printed.
std::string run_ok(const std::string& program, std::vector<std::string> arguments) {
    auto r = base::run({.program = program, .arguments = std::move(arguments)});
    EXPECT_TRUE(r.has_value()) << r.error().message;
    if (!r) return {};
    EXPECT_TRUE(r->status.success()) << program << ": " << r->errors;
    return r->output;
}

// Gives each test a folder of its own, so fixed names such as "tone.wav" can be used again from
// test to test without clashing.
class Loudness : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vesperlark-loudness-XXXXXX").string();
        // mkdtemp writes the unique name over the X's in place, so it needs the string's own
        // writable buffer.
        dir_ = ::mkdtemp(pattern.data());
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string at(const char* name) const { return (dir_ / name).string(); }

    // Digital silence of exactly n samples at 16 kHz.
    std::string silence(const char* name, size_t samples) {
        // -D turns off dither, whose faint noise would lift the windows off the exact -180 that
        // the tests compare with. The "s" after the number makes sox count samples, not seconds.
        run_ok("sox", {"-D", "-r", "16000", "-c", "1", "-n", "-b", "16", at(name), "trim", "0", std::to_string(samples) + "s"});
        return at(name);
    }

    // stoul stops at the newline soxi prints after the number. If the command failed and printed
    // nothing, stoul throws and the test ends there.
    size_t samples_of(const std::string& file) { return std::stoul(run_ok("soxi", {"-s", file})); }

    fs::path dir_;
};

}  // namespace

TEST_F(Loudness, QuietWindowsSitWhereTheSilencesAre) {
    run_ok("espeak-ng", {"-w", at("voice.wav"), "Recording a take for the loudness measurement."});
    // Brings the voice to 16 kHz mono, the format of the silences, so that sox can join them and
    // sample counts simply add up.
    run_ok("sox", {"-D", at("voice.wav"), "-r", "16000", "-c", "1", "-b", "16", at("speech.wav")});
    size_t speech = samples_of(at("speech.wav"));

    // silence 1.0 s, speech, silence 1.5 s, speech, silence 0.5 s
    const size_t gaps[] = {16000, 24000, 8000};
    std::vector<std::string> parts = {silence("s0.wav", gaps[0]), at("speech.wav"), silence("s1.wav", gaps[1]),
                                      at("speech.wav"), silence("s2.wav", gaps[2])};
    std::vector<std::string> arguments = {"-D"};
    arguments.insert(arguments.end(), parts.begin(), parts.end());
    arguments.push_back(at("take.wav"));
    run_ok("sox", arguments);
    size_t total = samples_of(at("take.wav"));
    // The spans below are computed from these lengths, so the test stops here if joining added or
    // lost a single sample.
    ASSERT_EQ(total, gaps[0] + gaps[1] + gaps[2] + 2 * speech);

    auto measured = tools::measure_loudness(ffmpeg, at("take.wav"));
    ASSERT_TRUE(measured.has_value()) << measured.error().message;
    ASSERT_TRUE(measured->has_value());
    const auto& levels = **measured;
    EXPECT_EQ(levels.window, 0.05);
    // Rounds up, because a partly filled window at the end still yields a value: 801 samples would
    // make 2 windows.
    ASSERT_EQ(levels.db.size(), (total + 799) / 800);

    // Every window lying wholly inside a silence is digital silence; each stretch of speech
    // has loud windows.
    struct Span {
        size_t from, to;
        bool quiet;
    };
    const Span spans[] = {{0, gaps[0], true},
                          {gaps[0], gaps[0] + speech, false},
                          {gaps[0] + speech, gaps[0] + speech + gaps[1], true},
                          {gaps[0] + speech + gaps[1], gaps[0] + gaps[1] + 2 * speech, false},
                          {gaps[0] + gaps[1] + 2 * speech, total, true}};
    for (const auto& span : spans) {
        // Rounds the start up and the end down, which leaves out windows shared with the
        // neighbouring span. With 30100 samples of speech, the second silence runs from 46100 to
        // 70100, so windows 58 to 86 are checked and the mixed windows 57 and 87 are not.
        size_t first = (span.from + 799) / 800;
        size_t last = span.to / 800;  // one past the last whole window
        // Starts below the -180 floor, so a stretch of speech without a whole window fails the
        // check instead of passing unnoticed.
        float loudest = -1000;
        for (size_t i = first; i < last; ++i) {
            if (span.quiet) {
                EXPECT_EQ(levels.db[i], -180.0f) << "window " << i;
            }
            loudest = std::max(loudest, levels.db[i]);
        }
        if (!span.quiet) {
            EXPECT_GT(loudest, -30.0f) << "speech from sample " << span.from;
        }
    }
}

TEST_F(Loudness, TheLastWindowTakesWhatRemains) {
    struct Case {
        size_t samples;
        size_t values;
    };
    // Values are samples / 800 rounded up: 1920 / 800 = 2.4 gives 3, and 799 gives 1. One sample
    // past a full second adds a whole value, 21 instead of 20.
    const Case cases[] = {{16000, 20}, {16001, 21}, {1920, 3}, {799, 1}};
    for (const auto& c : cases) {
        silence("quiet.wav", c.samples);
        auto measured = tools::measure_loudness(ffmpeg, at("quiet.wav"));
        ASSERT_TRUE(measured.has_value()) << measured.error().message;
        ASSERT_TRUE(measured->has_value());
        EXPECT_EQ((*measured)->db.size(), c.values) << c.samples;
        for (float v : (*measured)->db) EXPECT_EQ(v, -180.0f);
    }
    // The lone last sample of a full-scale tone: one window of one sample.
    run_ok("sox", {"-D", "-r", "16000", "-c", "1", "-n", "-b", "16", at("tone.wav"), "synth", "16001s", "square", "100"});
    auto tone = tools::measure_loudness(ffmpeg, at("tone.wav"));
    ASSERT_TRUE(tone.has_value() && tone->has_value());
    ASSERT_EQ((*tone)->db.size(), 21u);
    EXPECT_NEAR((*tone)->db[0], 0.0f, 0.1f);
    // The mean is taken over the samples present. Dividing the lone sample's power by a full 800
    // would read about -29 dB here. A square wave's RMS equals its peak, hence 0 dB.
    EXPECT_NEAR((*tone)->db[20], 0.0f, 0.1f);
}

TEST_F(Loudness, ARecordingWithPictureAndSoundIsMeasured) {
    run_ok("sox", {"-D", "-r", "48000", "-c", "1", "-n", "-b", "16", at("tone.wav"), "synth", "2", "sine", "440", "gain",
                   "-6"});
    // The sound stays PCM so that two seconds make exactly 40 windows; a codec such as AAC can add
    // padding of its own.
    run_ok("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=30:duration=2", "-i",
                      at("tone.wav"), "-c:v", "libx264", "-c:a", "pcm_s16le", "-shortest", at("screen.mov")});
    auto measured = tools::measure_loudness(ffmpeg, at("screen.mov"));
    ASSERT_TRUE(measured.has_value()) << measured.error().message;
    ASSERT_TRUE(measured->has_value());
    EXPECT_EQ((*measured)->db.size(), 40u);
    // A sine at -6 dBFS peak has an RMS 3 dB lower.
    EXPECT_NEAR((*measured)->db[20], -9.0f, 0.5f);
}

TEST_F(Loudness, AllSoundStreamsAreMixed) {
    run_ok("sox", {"-D", "-r", "16000", "-c", "1", "-n", "-b", "16", at("a.wav"), "synth", "1", "sine", "300", "gain", "-20"});
    silence("b.wav", 32000);
    // Both streams are mapped by hand, since ffmpeg by default would pick just one sound stream
    // for the output.
    run_ok("ffmpeg", {"-v", "error", "-i", at("a.wav"), "-i", at("b.wav"), "-map", "0:a", "-map", "1:a", "-c:a",
                      "pcm_s16le", at("two.mkv")});
    auto streams = tools::probe_sound_streams(ffmpeg, at("two.mkv"));
    ASSERT_TRUE(streams.has_value());
    EXPECT_EQ(*streams, 2u);
    auto measured = tools::measure_loudness(ffmpeg, at("two.mkv"));
    ASSERT_TRUE(measured.has_value()) << measured.error().message;
    ASSERT_TRUE(measured->has_value());
    // The longer stream sets the length; the tone is heard in its first second only.
    EXPECT_EQ((*measured)->db.size(), 40u);
    // The sine peaks at -20 dB, so its RMS is about -23. A mix that scaled each of the two inputs
    // by half would read about -29 instead. Window 10 starts at 0.5 s, inside the tone; window 30
    // starts at 1.5 s, after its end.
    EXPECT_NEAR((*measured)->db[10], -23.0f, 0.5f);
    EXPECT_EQ((*measured)->db[30], -180.0f);
}

TEST_F(Loudness, ARecordingWithoutSoundHasNone) {
    run_ok("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=30:duration=1", "-c:v", "libx264",
                      at("silent.mov")});
    EXPECT_EQ(tools::probe_sound_streams(ffmpeg, at("silent.mov")), 0u);
    auto measured = tools::measure_loudness(ffmpeg, at("silent.mov"));
    ASSERT_TRUE(measured.has_value()) << measured.error().message;
    // A missing sound stream is no error: the call succeeds and the optional inside it is empty.
    EXPECT_FALSE(measured->has_value());
}

TEST_F(Loudness, FailuresAreSentences) {
    // A sound stream ffmpeg can describe but has no decoder for.
    std::string wav = "RIFF";
    // WAV numbers are stored low byte first, whatever the byte order of the machine running the
    // test.
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) wav += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto u16 = [&](uint16_t v) {
        wav += static_cast<char>(v & 0xFF);
        wav += static_cast<char>(v >> 8);
    };
    std::string data(16000, '\x11');
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the data chunk's header make 36, plus the data, 16036 in all.
    u32(static_cast<uint32_t>(36 + data.size()));
    wav += "WAVEfmt ";
    u32(16);
    u16(0x3412);  // no such codec
    // One channel, 16000 samples a second, 32000 bytes a second, 2 bytes a frame, 16 bits a
    // sample. The figures agree with each other, so the codec number is the only odd thing in the
    // header.
    u16(1);
    u32(16000);
    u32(32000);
    u16(2);
    u16(16);
    wav += "data";
    u32(static_cast<uint32_t>(data.size()));
    wav += data;
    ASSERT_TRUE(base::write_file(dir_ / "odd.wav", wav));
    // Shows that the stream is seen, so the failure below comes from decoding it and not from a
    // file without sound.
    ASSERT_EQ(tools::probe_sound_streams(ffmpeg, dir_ / "odd.wav"), 1u);
    auto odd = tools::measure_loudness(ffmpeg, dir_ / "odd.wav");
    ASSERT_FALSE(odd.has_value());
    EXPECT_THAT(odd.error().message, StartsWith("Reading the sound failed: "));
    EXPECT_NE(odd.error().message.back(), '\n');

    // The input exists, so the system's message can only be about the program that isn't there.
    auto missing = tools::measure_loudness(dir_ / "no-ffmpeg", dir_ / "odd.wav");
    ASSERT_FALSE(missing.has_value());
    EXPECT_THAT(missing.error().message, ::testing::HasSubstr("No such file or directory"));
}

TEST(SoundStreams, OneStreamOrAMix) {
    // A single stream needs no labels and no amix, and a count of 0 gives the same text as 1. In a
    // mix, each stream is first resampled on its own with first_pts=0, which pads a late start
    // with silence so that the streams stay aligned.
    EXPECT_EQ(tools::sound_streams_filter(0, 1), "[0:a:0]aresample=async=1:first_pts=0");
    EXPECT_EQ(tools::sound_streams_filter(1, 0), "[1:a:0]aresample=async=1:first_pts=0");
    EXPECT_EQ(tools::sound_streams_filter(1, 2),
              "[1:a:0]aresample=async=1:first_pts=0[m0];[1:a:1]aresample=async=1:first_pts=0[m1];"
              "[m0][m1]amix=inputs=2:duration=longest:normalize=0");
}

TEST(LoudnessJson, IsCompactWithWindowFirst) {
    tools::Loudness loudness{.window = 0.05, .db = {-180.0f, -12.5f, 0.06f}};
    std::string text = loudness.to_json();
    // Floats are written with the fewest digits that read back the same, and whole numbers keep
    // their ".0". Widened to double first, 0.06f would print as 0.05999999865889549.
    EXPECT_EQ(text, R"({"window":0.05,"db":[-180.0,-12.5,0.06]})");
    auto back = base::json::from_json<tools::Loudness>(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, loudness);
    auto missing = base::json::from_json<tools::Loudness>(R"({"window":0.05})");
    ASSERT_FALSE(missing.has_value());
    EXPECT_THAT(missing.error().message, StartsWith("missing field `db`"));
}

// The video stream's matrix, from ffmpeg's own description of files tagged in each way.
TEST_F(Loudness, TheVideoStreamsMatrixIsRead) {
    // matrix is the name as the description gives it: empty when no colour tags are printed,
    // "unknown" when other colour properties are tagged but the matrix isn't.
    struct Case {
        std::vector<std::string> tags;
        bool bt709;
        std::string matrix;
        bool full_range = false;
        std::string format = "yuv420p";
    };
    // Only the matrix decides bt709(): BT.709 primaries and transfer beside an smpte170m matrix
    // still give false. The "pc" case is encoded as yuv420p, yet ffmpeg describes full range as
    // yuvj420p, so that is the format expected.
    const std::vector<Case> cases{
        {{}, false, ""},
        {{"-colorspace", "bt709"}, true, "bt709"},
        {{"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "iec61966-2-1", "-color_range", "tv"},
         true,
         "bt709"},
        {{"-colorspace", "bt470bg", "-color_range", "pc"}, false, "bt470bg", true, "yuvj420p"},
        {{"-colorspace", "smpte170m", "-color_primaries", "bt709", "-color_trc", "bt709"}, false, "smpte170m"},
        {{"-color_primaries", "bt709"}, false, "unknown"},
        {{"-pix_fmt", "yuvj420p"}, false, "", true, "yuvj420p"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string file = at(("tagged-" + std::to_string(i) + ".mov").c_str());
        // Two frames at 10 a second last 0.2 s, the same as the sine, which gives each file its
        // one sound stream.
        std::vector<std::string> make{"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=64x36:rate=10", "-f", "lavfi",
                                      "-i", "sine=duration=0.2", "-frames:v", "2", "-c:v", "libx264", "-pix_fmt",
                                      "yuv420p"};
        // The tags must come before the file name, because ffmpeg applies options to the output
        // that follows them. Coming after the default -pix_fmt, a case's own one overrides it.
        make.insert(make.end(), cases[i].tags.begin(), cases[i].tags.end());
        make.push_back(file);
        run_ok("ffmpeg", make);
        auto probed = tools::probe_media(ffmpeg, file);
        ASSERT_TRUE(probed.has_value()) << probed.error().message;
        EXPECT_EQ(probed->bt709(), cases[i].bt709) << i;
        EXPECT_EQ(probed->matrix, cases[i].matrix) << i;
        EXPECT_EQ(probed->full_range, cases[i].full_range) << i;
        EXPECT_EQ(probed->pixel_format, cases[i].format) << i;
        EXPECT_EQ(probed->sound_streams, 1u) << i;
    }
    // Only the first video stream counts, and only its pixel format's brackets.
    const tools::MediaProbe two = tools::read_media_description(
        "  Stream #0:0: Video: h264 (High), yuv420p(progressive), 64x36, title bt709\n"
        "  Stream #0:1: Video: h264 (High), yuv420p(tv, bt709, progressive), 64x36\n"
        "  Stream #0:2: Audio: aac (LC), 48000 Hz, mono\n");
    // Two traps sit in this text: a title naming bt709 outside the brackets, and a second video
    // stream that really is tagged so. Taking either one would turn this true.
    EXPECT_FALSE(two.bt709());
    EXPECT_EQ(two.sound_streams, 1u);
    EXPECT_TRUE(
        tools::read_media_description("  Stream #0:0: Video: hevc (Main), yuv420p10le(tv, bt709), 64x36\n").bt709());
    // Here bt709 stands where the codec's name belongs, so it is not a colour tag.
    EXPECT_FALSE(tools::read_media_description("  Stream #0:0: Video: bt709, rest\n").bt709());
}

// The picture's size from its line, and how its colours read when it carries no matrix: as the
// common players read them, BT.709 from 1280×720 up, BT.601 below.
TEST_F(Loudness, AnUntaggedPictureReadsByItsSize) {
    struct Case {
        std::string line;
        uint32_t width, height;
        bool bt709;
    };
    // A known matrix wins over the size, both ways: smpte170m at 1920x1080 is false, bt709 at
    // 640x360 is true. An "unknown" matrix falls back to the size. An upright 720x1280 picture
    // counts as large, and a line without a size gives 0 by 0 and false.
    const std::vector<Case> cases{
        {"yuv420p(progressive), 1920x1080 [SAR 1:1 DAR 16:9], 30 fps", 1920, 1080, true},
        {"yuv420p(tv, progressive), 1280x720, 30 fps", 1280, 720, true},
        {"yuv420p, 720x1280, 30 fps", 720, 1280, true},
        {"yuv420p(progressive), 1279x719, 30 fps", 1279, 719, false},
        {"yuv420p(tv, progressive), 640x360", 640, 360, false},
        {"yuv420p(tv, smpte170m, progressive), 1920x1080", 1920, 1080, false},
        {"yuv420p(tv, bt470bg/unknown/unknown, progressive), 1920x1080", 1920, 1080, false},
        {"yuv420p(tv, unknown/bt709/bt709, progressive), 1920x1080", 1920, 1080, true},
        {"yuv420p(tv, bt709, progressive), 640x360", 640, 360, true},
        {"yuv420p(progressive)", 0, 0, false},
    };
    for (const Case& c : cases) {
        // The codec tag 0x31637661 has the shape of a size, 0 by 31637661, so the expected widths
        // also show that it isn't taken for one.
        const tools::MediaProbe probe =
            tools::read_media_description("  Stream #0:0(und): Video: h264 (High) (avc1 / 0x31637661), " + c.line + "\n");
        EXPECT_EQ(probe.width, c.width) << c.line;
        EXPECT_EQ(probe.height, c.height) << c.line;
        EXPECT_EQ(probe.reads_as_bt709(), c.bt709) << c.line;
    }
}

// The input's length, from the description's own line; metadata that reads alike is not it.
TEST_F(Loudness, TheInputsLengthIsRead) {
    // 01:02:03.45 is 3600 + 120 + 3.45 = 3723.45 s, and the 9 s in the comment above it is passed
    // over. "N/A" settles the matter: the later line with 2 s is not used in its place.
    const std::vector<std::pair<std::string, std::optional<double>>> cases{
        {"  Duration: 00:00:04.00, start: 0.000000, bitrate: 329 kb/s\n", 4.0},
        {"Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'screen.mov':\n  Metadata:\n"
         "    comment         : Duration: 00:00:09.00\n  Duration: 01:02:03.45, start: 0.021000, bitrate: 1 kb/s\n"
         "  Stream #0:0[0x1]: Video: h264 (High), yuv420p(progressive), 64x36\n",
         3723.45},
        {"  Duration: N/A, start: 0.000000, bitrate: N/A\n  Duration: 00:00:02.00, start: 0.0\n", std::nullopt},
        {"  Stream #0:0: Video: h264 (High), yuv420p(progressive), 64x36\n", std::nullopt},
    };
    for (const auto& [text, length] : cases) {
        const std::optional<double> read = tools::read_media_description(text).duration;
        // Fatal, so that below a set length means read is set too and can be dereferenced.
        ASSERT_EQ(read.has_value(), length.has_value()) << text;
        if (length) {
            EXPECT_DOUBLE_EQ(*read, *length) << text;
        }
    }
    const std::string file = at("length.mov");
    run_ok("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=64x36:rate=10:duration=2.5", "-c:v", "libx264",
                      "-pix_fmt", "yuv420p", file});
    auto probed = tools::probe_media(ffmpeg, file);
    ASSERT_TRUE(probed.has_value()) << probed.error().message;
    ASSERT_TRUE(probed->duration);
    // The description gives the length in hundredths of a second, so the check allows one
    // hundredth either way and a little for rounding.
    EXPECT_NEAR(*probed->duration, 2.5, 0.011);
}
