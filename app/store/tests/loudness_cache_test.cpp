/*
 * Measures the loudness of recordings made on the spot by ffmpeg, which must be installed with
 * libx264, and checks both the returned value and loudness.json in the take folder. The result has
 * two layers: the outer one tells failure from success, the inner one is empty when there is no
 * sound to measure.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/store/loudness_cache.hpp"
#include "base/file.hpp"
#include "store_test_support.hpp"

namespace fs = std::filesystem;
using namespace vesperlark;
using store_test::run_ok;

namespace {

class LoudnessCache : public ::testing::Test {
protected:
    void SetUp() override {
        take_ = store_test::make_temp_dir("loudness-cache");
    }
    // Runs even when an ASSERT ends a test early, so the folder goes either way.
    void TearDown() override { fs::remove_all(take_); }

    // screen.mov of 1.5 s: the test picture with 0.5 s of silence, then a tone.
    void record(bool sound) {
        std::vector<std::string> arguments = {"-v", "error", "-f", "lavfi", "-i",
                                              "testsrc=size=160x120:rate=30:duration=1.5"};
        // The quotes inside the filter keep ffmpeg from reading the expression's commas as filter
        // separators; PCM stores the samples without lossy coding, so the levels stay predictable.
        if (sound)
            arguments.insert(arguments.end(), {"-f", "lavfi", "-i",
                                               "aevalsrc='if(lt(t,0.5),0,0.5*sin(2*PI*440*t))':s=16000:d=1.5",
                                               "-c:a", "pcm_s16le"});
        // ffmpeg applies options to the next file named, so the output path has to come last.
        arguments.insert(arguments.end(), {"-c:v", "libx264", (take_ / "screen.mov").string()});
        run_ok("ffmpeg", arguments);
    }

    fs::path take_;
};

}  // namespace

TEST_F(LoudnessCache, MeasuresOnceAndWritesCompactJson) {
    record(true);
    auto measured = store::write_loudness_cache(take_);
    ASSERT_TRUE(measured.has_value()) << measured.error().message;
    ASSERT_TRUE(measured->has_value());
    const auto& loudness = **measured;
    EXPECT_EQ(loudness.window, 0.05);
    // 1.5 s in windows of 0.05 s makes 30; the 0.5 s of silence fills the first 10.
    ASSERT_EQ(loudness.db.size(), 30u);
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(loudness.db[i], -180.0f) << i;
    // A sine of amplitude 0.5 has an RMS of 0.5/√2 ≈ 0.354, and 20·log10(0.354) ≈ -9.03 dB. Window
    // 10, where the tone sets in, is checked by neither loop.
    for (size_t i = 11; i < 30; ++i) EXPECT_NEAR(loudness.db[i], -9.03f, 0.2f) << i;

    std::string text = base::read_file(take_ / "loudness.json").value();
    EXPECT_THAT(text, ::testing::StartsWith(R"({"window":0.05,"db":[-180.0,-180.0,)"));
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
    auto back = base::json::from_json<tools::Loudness>(text);
    ASSERT_TRUE(back.has_value());
    // Exact equality: the written digits must be enough to read back the very same floats.
    EXPECT_EQ(*back, loudness);
}

TEST_F(LoudnessCache, ARecordingWithoutSoundGetsNoFile) {
    record(false);
    auto measured = store::write_loudness_cache(take_);
    ASSERT_TRUE(measured.has_value()) << measured.error().message;
    EXPECT_FALSE(measured->has_value());
    EXPECT_FALSE(fs::exists(take_ / "loudness.json"));
}

TEST_F(LoudnessCache, FailuresWriteNothingAndSaySo) {
    // No recording at all: ffmpeg finds no sound stream to read.
    auto nothing = store::write_loudness_cache(take_);
    ASSERT_TRUE(nothing.has_value());
    EXPECT_FALSE(nothing->has_value());

    record(true);
    // A folder in the file's place makes the write fail after sound was there to measure.
    fs::create_directories(take_ / "loudness.json");
    auto blocked = store::write_loudness_cache(take_);
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().message, "Is a directory (os error 21)");
}
