#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/live_encoder.hpp"
#include "platform/tests/desktop.hpp"

using namespace platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The HEVC library keeps some of its frame encoders' buffers to the end of the process; that is
// not ours to mend.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace {

// A picture that changes every frame: a moving bar over a gradient, with some noise so the
// encoder has real work.
struct Picture {
    uint32_t width, height;
    std::vector<uint8_t> pixels;
    Picture(uint32_t w, uint32_t h) : width(w), height(h), pixels(size_t(w) * h * 4) {}
    ScreenFrame frame(int index, Clock::time_point time, bool noisy = false) {
        uint32_t seed = uint32_t(index) * 2654435761u;
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
                bool bar = (x + uint32_t(index) * 8) % width < 40;
                seed = seed * 1103515245u + 12345u;
                uint8_t noise = noisy ? uint8_t(seed >> 24) : 0;
                p[0] = uint8_t(bar ? 255 : (x * 255 / width) ^ noise);
                p[1] = uint8_t(bar ? 255 : (y * 255 / height));
                p[2] = uint8_t(bar ? 255 : index * 3);
                p[3] = 255;
            }
        }
        return {.bgra = pixels.data(), .width = width, .height = height, .stride = width * 4, .time = time};
    }
};

// A sine tone as 16-bit stereo.
std::vector<uint8_t> tone(size_t frames, size_t start, uint32_t rate) {
    std::vector<uint8_t> out(frames * 4);
    for (size_t i = 0; i < frames; ++i) {
        auto v = int16_t(std::lround(12000 * std::sin(2 * M_PI * 440 * double(start + i) / rate)));
        std::memcpy(&out[i * 4], &v, 2);
        std::memcpy(&out[i * 4 + 2], &v, 2);
    }
    return out;
}

std::string probe(const fs::path& file, const std::string& entries, const std::string& stream = "") {
    std::vector<std::string> args = {"-v", "error", "-show_entries", entries, "-of", "default=nw=1"};
    if (!stream.empty()) args.insert(args.end(), {"-select_streams", stream});
    args.push_back(file.string());
    return desktop::run("ffprobe", args);
}

double probe_number(const fs::path& file, const std::string& entries, const std::string& stream = "") {
    std::string out = probe(file, entries, stream);
    auto eq = out.find('=');
    return eq == std::string::npos ? -1 : std::atof(out.c_str() + eq + 1);
}

LiveEncoderSettings settings_for(const fs::path& output, uint32_t w, uint32_t h) {
    return {.output = output, .width = w, .height = h, .fps = 60, .video_bitrate = 2'000'000, .audio_rate = 48000};
}

// Where the sound track falls silent (under -40 dB) for good, as a listener hears it.
double silence_start(const fs::path& movie) {
    auto detected = base::run({.program = "ffmpeg",
                               .arguments = {"-v", "info", "-nostats", "-i", movie.string(), "-map", "0:a", "-af",
                                             "silencedetect=noise=-40dB:duration=0.05", "-f", "null", "-"}});
    if (!detected) return -1;
    size_t at = detected->errors.rfind("silence_start: ");
    return at == std::string::npos ? -1 : std::atof(detected->errors.c_str() + at + 15);
}

}  // namespace

TEST(LiveEncoder, WritesH264AndAacStampedFromCaptureTime) {
    desktop::TempDir dir;
    fs::path out = dir.path / "screen.mov";
    auto settings = settings_for(out, 320, 240);
    settings.queued_frames = 120;  // the test sends faster than real time
    auto encoder = LiveEncoder::create(settings);
    ASSERT_TRUE(encoder.has_value()) << encoder.error().message;
    Picture picture(321, 241);  // an odd display: one column and one row are cut off
    auto start = Clock::now();
    // Two seconds at 60 frames a second, with every tenth frame missing (a slow capture): the
    // picture keeps its place in time.
    size_t sound_sent = 0;
    for (int i = 0; i < 120; ++i) {
        auto at = start + std::chrono::nanoseconds(int64_t(i) * 1'000'000'000 / 60);
        if (i % 10 != 9) {
            ASSERT_TRUE(encoder->send_frame(picture.frame(i, at)).has_value());
        }
        size_t due = size_t((i + 1) * 800);
        ASSERT_TRUE(encoder->send_audio(tone(due - sound_sent, sound_sent, 48000)).has_value());
        sound_sent = due;
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(encoder->finish().has_value());
    EXPECT_EQ(encoder->stats().frames_encoded, 108u);
    EXPECT_EQ(encoder->stats().frames_dropped, 0u);

    EXPECT_EQ(probe(out, "stream=codec_name,width,height,r_frame_rate", "v"),
              "codec_name=h264\nwidth=320\nheight=240\nr_frame_rate=60/1\n");
    EXPECT_EQ(probe(out, "stream=codec_name,sample_rate,channels", "a"),
              "codec_name=aac\nsample_rate=48000\nchannels=2\n");
    EXPECT_NEAR(probe_number(out, "stream=duration", "v"), 2.0, 0.02);
    EXPECT_NEAR(probe_number(out, "stream=duration", "a"), 2.0, 0.05);
    EXPECT_EQ(probe(out, "format=format_name"), "format_name=mov,mp4,m4a,3gp,3g2,mj2\n");
    // Frame 9 is missing, so the tenth frame in the file is frame 10, at 10/60 s.
    std::string times = probe(out, "frame=pts_time", "v");
    std::vector<double> pts;
    for (size_t at = 0; (at = times.find("pts_time=", at)) != std::string::npos; at += 9)
        pts.push_back(std::atof(times.c_str() + at + 9));
    ASSERT_EQ(pts.size(), 108u) << times;
    EXPECT_NEAR(pts[9], 10.0 / 60, 1e-3);
    EXPECT_NEAR(pts.back(), 118.0 / 60, 1e-3);
}

TEST(LiveEncoder, WithoutSoundSettingsTheFileHasNoSoundTrack) {
    desktop::TempDir dir;
    fs::path out = dir.path / "screen.mov";
    auto settings = settings_for(out, 64, 64);
    settings.audio_rate.reset();
    auto encoder = LiveEncoder::create(settings);
    ASSERT_TRUE(encoder.has_value());
    Picture picture(64, 64);
    auto start = Clock::now();
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(encoder->send_frame(picture.frame(i, start + i * 16667us)).has_value());
    ASSERT_TRUE(encoder->send_audio(tone(4800, 0, 48000)).has_value());
    ASSERT_TRUE(encoder->finish().has_value());
    EXPECT_EQ(probe(out, "stream=codec_type"), "codec_type=video\n");
}

TEST(LiveEncoder, HevcWhenAsked) {
    desktop::TempDir dir;
    fs::path out = dir.path / "screen.mov";
    auto settings = settings_for(out, 128, 96);
    settings.codec = VideoCodec::Hevc;
    auto encoder = LiveEncoder::create(settings);
    ASSERT_TRUE(encoder.has_value()) << encoder.error().message;
    Picture picture(128, 96);
    auto start = Clock::now();
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(encoder->send_frame(picture.frame(i, start + i * 16667us)).has_value());
    ASSERT_TRUE(encoder->finish().has_value());
    EXPECT_EQ(probe(out, "stream=codec_name,codec_tag_string", "v"), "codec_name=hevc\ncodec_tag_string=hvc1\n");
}

TEST(LiveEncoder, AFrameThatFindsTheQueueFullIsDroppedAndCounted) {
    desktop::TempDir dir;
    fs::path out = dir.path / "screen.mov";
    auto settings = settings_for(out, 1920, 1080);
    settings.queued_frames = 2;
    auto encoder = LiveEncoder::create(settings);
    ASSERT_TRUE(encoder.has_value());
    Picture picture(1920, 1080);
    auto frame = picture.frame(0, Clock::now(), true);
    // Far faster than anything can encode: the queue fills and stays at its size.
    const uint64_t sent = 300;
    for (uint64_t i = 0; i < sent; ++i) {
        frame.time += 16667us;
        ASSERT_TRUE(encoder->send_frame(frame).has_value());
    }
    ASSERT_TRUE(encoder->finish().has_value());
    auto stats = encoder->stats();
    EXPECT_GT(stats.frames_dropped, 0u);
    EXPECT_EQ(stats.frames_encoded + stats.frames_dropped, sent);
    std::string counted = desktop::run("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v",
                                                   "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0",
                                                   out.string()});
    EXPECT_EQ(std::stoull(counted), stats.frames_encoded);
}

TEST(LiveEncoder, SoundStampedOnThePicturesClockStaysInStep) {
    desktop::TempDir dir;
    fs::path out = dir.path / "screen.mov";
    // Sixty seconds go through in a moment here, so every frame may wait its turn.
    auto settings = settings_for(out, 64, 64);
    settings.queued_frames = 600;
    auto encoder = LiveEncoder::create(settings);
    ASSERT_TRUE(encoder.has_value());
    Picture picture(64, 64);
    auto start = Clock::now();
    // Sixty seconds of picture. The sound device's clock runs 0.3 % slow (it delivers 99.7 % of
    // the samples the time asks for), its first buffer was recorded 30 ms before the first
    // frame, and two seconds of it are lost in the middle.
    const uint32_t rate = 48000;
    size_t made = 0;
    for (int i = 0; i < 3600; i += 6) {
        // A frame and a buffer of 0.1 s of sound every 0.1 s.
        auto at = start + std::chrono::nanoseconds(int64_t(i) * 1'000'000'000 / 60);
        ASSERT_TRUE(encoder->send_frame(picture.frame(i, at)).has_value());
        auto recorded = at - 30ms;
        size_t frames = size_t(rate / 10 * 0.997);
        auto samples = tone(frames, made, rate);
        made += frames;
        if (i >= 1800 && i < 1920) continue;
        ASSERT_TRUE(encoder->send_audio(samples, recorded).has_value());
    }
    ASSERT_TRUE(encoder->finish().has_value());
    EXPECT_EQ(encoder->stats().frames_dropped, 0u);
    double video = probe_number(out, "stream=duration", "v");
    double audio = probe_number(out, "stream=duration", "a");
    EXPECT_NEAR(video, 59.9 + 1.0 / 60, 0.02);
    // The last buffer was recorded from 59.87 s to 59.97 s, past the last frame: the sound
    // ends with the picture, within a packet of sound. Laid end to end without its times,
    // the same sound would end at 57.8 s.
    EXPECT_NEAR(audio, video, 1024.0 / rate + 0.001);
    // The lost stretch became silence of its length; the drift was taken up by single frames.
    auto stats = encoder->stats().sound;
    EXPECT_NEAR(double(stats.gap_frames) / rate, 2.0, 0.03);
    EXPECT_NEAR(double(stats.repeated_frames) / rate, 0.16, 0.05);  // 0.3 % of a minute is 0.18 s
    EXPECT_EQ(stats.left_out_frames, 0);
}

TEST(LiveEncoder, SoundBeforeTheFirstFrameIsLeftOut) {
    desktop::TempDir dir;
    fs::path out = dir.path / "screen.mov";
    // A second of picture goes through in a moment here, so every frame may wait its turn.
    auto settings = settings_for(out, 64, 64);
    settings.queued_frames = 100;
    auto encoder = LiveEncoder::create(settings);
    ASSERT_TRUE(encoder.has_value());
    Picture picture(64, 64);
    auto start = Clock::now();
    ASSERT_TRUE(encoder->send_audio(tone(48000, 0, 48000), start - 1s).has_value());
    for (int i = 0; i < 60; ++i) {
        auto at = start + std::chrono::nanoseconds(int64_t(i) * 1'000'000'000 / 60);
        ASSERT_TRUE(encoder->send_frame(picture.frame(i, at)).has_value());
    }
    // Half a second recorded before the first frame, half after: only the second half stays,
    // at the start of the track.
    ASSERT_TRUE(encoder->send_audio(tone(24000, 0, 48000), start - 250ms).has_value());
    ASSERT_TRUE(encoder->finish().has_value());
    // The track lasts as long as the picture, silent after the quarter second that was kept.
    EXPECT_NEAR(probe_number(out, "stream=duration", "a"), probe_number(out, "stream=duration", "v"), 1024.0 / 48000);
    EXPECT_NEAR(silence_start(out), 0.25, 0.05);
}

// Frames that come slowly (a capture that falls behind) still reach the file every second of
// recording time: what a crash leaves is playable up to about the last second encoded.
TEST(LiveEncoder, FragmentsAreCutByTimeNotByFrameCount) {
    desktop::TempDir dir;
    fs::path out = dir.path / "screen.mov";
    auto settings = settings_for(out, 160, 120);
    settings.audio_rate.reset();
    settings.queued_frames = 200;
    auto encoder = LiveEncoder::create(settings);
    ASSERT_TRUE(encoder.has_value());
    Picture picture(160, 120);
    auto start = Clock::now();
    // Ten seconds at ten frames a second, where 60 were asked for.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(encoder->send_frame(picture.frame(i, start + i * 100ms)).has_value());

    // Unfinished, as after a kill: what is on disk already plays for seconds, not nothing.
    auto played = [&] {
        auto decoded = base::run({.program = "ffprobe", .arguments = {"-v", "error", "-select_streams", "v",
                                                                        "-show_entries", "frame=pts_time", "-of",
                                                                        "csv=p=0", out.string()}});
        size_t frames = 0;
        if (decoded)
            for (char c : decoded->output) frames += c == '\n';
        return frames;
    };
    base::testing::eventually([&] { return played() >= 30; }, 120s);
    EXPECT_GE(played(), 30u) << "the unfinished file holds less than three seconds";

    ASSERT_TRUE(encoder->finish().has_value());
    std::string keys = desktop::run("ffprobe", {"-v", "error", "-select_streams", "v", "-skip_frame", "nokey",
                                                "-show_entries", "frame=pts_time", "-of", "csv=p=0", out.string()});
    std::vector<double> times;
    for (size_t at = 0; at < keys.size();) {
        times.push_back(std::atof(keys.c_str() + at));
        at = keys.find('\n', at);
        if (at == std::string::npos) break;
        ++at;
        if (at >= keys.size()) break;
    }
    ASSERT_GE(times.size(), 9u) << keys;
    for (size_t k = 1; k < times.size(); ++k) EXPECT_LE(times[k] - times[k - 1], 1.001) << keys;
}

TEST(LiveEncoder, AFullDiskLeavesAPlayableFileOfWhatWasWritten) {
    desktop::TempDir dir;
    fs::path out = dir.path / "screen.mov";
    // The file may grow to 1.5 MB, as if the disk filled up then.
    signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 1'500'000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    auto settings = settings_for(out, 640, 360);
    settings.video_bitrate = 2'000'000;
    auto encoder = LiveEncoder::create(settings);
    ASSERT_TRUE(encoder.has_value());
    Picture picture(640, 360);
    auto start = Clock::now();
    base::Result<void> sent;
    int i = 0;
    // Frames that come while the encoder is behind are dropped, as in a recording: on a busy
    // machine it takes longer to write enough, so what ends the loop is the limit, or a long wait.
    auto give_up = std::chrono::steady_clock::now() + 120s;
    for (; sent && std::chrono::steady_clock::now() < give_up; ++i) {
        auto at = start + std::chrono::nanoseconds(int64_t(i) * 1'000'000'000 / 60);
        sent = encoder->send_frame(picture.frame(i, at, true));
        if (sent) sent = encoder->send_audio(tone(800, size_t(i) * 800, 48000));
        std::this_thread::sleep_for(1ms);
    }
    auto finished = encoder->finish();
    setrlimit(RLIMIT_FSIZE, &old);

    ASSERT_FALSE(sent.has_value()) << "the file never reached its limit";
    EXPECT_EQ(sent.error().message, "Writing screen.mov: File too large");
    ASSERT_FALSE(finished.has_value());
    EXPECT_EQ(finished.error().message, "Writing screen.mov: File too large");
    EXPECT_LE(fs::file_size(out), 1'500'000u);
    auto decoded = base::run({.program = "ffmpeg", .arguments = {"-v", "error", "-i", out.string(), "-map", "0:v",
                                                                  "-f", "framemd5", "-"}});
    ASSERT_TRUE(decoded.has_value());
    size_t frames = 0;
    for (size_t at = 0; (at = decoded->output.find("\n0,", at)) != std::string::npos; ++at) ++frames;
    // At least the first fragment, whole.
    EXPECT_GE(frames, 30u) << decoded->errors;
}

TEST(LiveEncoder, AnOutputThatCantBeMadeIsAnError) {
    auto encoder = LiveEncoder::create(settings_for("/nonexistent/folder/screen.mov", 64, 64));
    ASSERT_FALSE(encoder.has_value());
    EXPECT_EQ(encoder.error().message, "Can't create screen.mov: No such file or directory");
}

TEST(LiveEncoder, SoundThatEndsForGoodIsSilenceToTheLastFrame) {
    desktop::TempDir dir;
    fs::path out = dir.path / "screen.mov";
    auto settings = settings_for(out, 64, 64);
    settings.queued_frames = 200;
    auto encoder = LiveEncoder::create(settings);
    ASSERT_TRUE(encoder.has_value());
    Picture picture(64, 64);
    auto start = Clock::now();
    // Three seconds of picture; the sound's source goes away after one, and what it would
    // still hand over later (another source's sound) is left out.
    for (int i = 0; i < 180; ++i) {
        auto at = start + std::chrono::nanoseconds(int64_t(i) * 1'000'000'000 / 60);
        ASSERT_TRUE(encoder->send_frame(picture.frame(i, at)).has_value());
        if (i % 6 == 0) {
            if (i == 60) encoder->end_sound();
            ASSERT_TRUE(encoder->send_audio(tone(4800, size_t(i) * 800, 48000), at).has_value());
        }
    }
    ASSERT_TRUE(encoder->finish().has_value());
    const double video = probe_number(out, "stream=duration", "v");
    EXPECT_NEAR(video, 3.0, 0.02);
    EXPECT_NEAR(probe_number(out, "stream=duration", "a"), video, 1024.0 / 48000 + 0.001);
    EXPECT_NEAR(silence_start(out), 1.0, 0.05);
}
