/*
 * Checks the JSON text written for a frame track and the number of samples a recording needs. One
 * track is compared with a stored file byte for byte, then parsed again to show that its
 * non-finite values became null. Smaller tracks pin the forms that file lacks, such as no shadow
 * and empty lists. Values lie in one flat array, frame_values (11) per sample, so a sample's
 * position in it follows from its index.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "base/file.hpp"
#include "base/json_value.hpp"
#include "core/frame_track.hpp"

using namespace vesperlark::core;
namespace fs = std::filesystem;

namespace {

std::string data(const char* name) { return *base::read_file(fs::path(TEST_DATA_DIR) / name); }

// A three-sample track with a shadow, two skips and every kind of number.
FrameTrack golden_track() {
    FrameTrack t;
    t.fps = 30;
    t.width = 1920;
    t.height = 1080;
    // The content is 88% of the frame and centred: 115.2 + 1689.6 + 115.2 = 1920.
    t.content = {115.2f, 64.8f, 1689.6f, 950.4f};
    t.radius = 16.2f;
    t.shadow = FrameShadow{8.1f, 24.3f, 0.35f};
    t.skips = {{2.5, 4.0}, {7.25, 9.0}};
    t.speed = 1.5;
    t.duration = 12.0;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // One row per sample. The odd values exercise number formatting: a negative zero, a small
    // exponent, the largest float, and values JSON has no form for.
    t.frames = {0, 0, 1, 960.5f, 540.25f, 48, 1, 0, 0, 0, 0,
                0.1f, 0.2f, 0.555556f, 1e-5f, -0.0f, 48, 0.5f, 300, 200, 12.75f, 0.9f,
                nan, 0.25f, 0.5f, 0, 0, 0, 0, 1e20f, inf, -inf, 3.4028235e38f};
    return t;
}

}  // namespace

TEST(FrameTrack, GoldenBytes) {
    // Key order, spacing and number format all count here, so any change to the writer's output
    // needs a new data file.
    EXPECT_EQ(serialize_frame_track(golden_track()), data("frame_track.json"));
    // The page's own reader takes it, with the NaN and the infinities as null.
    auto value = base::json::parse(serialize_frame_track(golden_track()));
    ASSERT_TRUE(value.has_value()) << value.error().message;
    const auto& frames = value->find("frames")->as_array();
    // 3 samples of 11 values. The third sample starts at index 22 with the NaN, and its infinities
    // are at 30 and 31.
    ASSERT_EQ(frames.size(), 33u);
    EXPECT_TRUE(frames[22].is_null());
    EXPECT_EQ(frames[23].as_double(), 0.25);
    EXPECT_TRUE(frames[30].is_null());
    EXPECT_TRUE(frames[31].is_null());
}

TEST(FrameTrack, ShadowAndSkipsForms) {
    FrameTrack t;
    t.frames.assign(2 * frame_values, 0.0f);
    std::string text = serialize_frame_track(t);
    EXPECT_NE(text.find("\"radius\":0.0,\"shadow\":null,\"skips\":[],\"speed\":1.0,"), std::string::npos) << text;
    EXPECT_EQ(text.find(' '), std::string::npos);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_TRUE(text.starts_with("{\"fps\":30.0,\"width\":0,\"height\":0,\"content\":{\"x\":0.0,")) << text;
    std::string zeros = "\"frames\":[0.0";
    // Starts at 1 because the first zero, which has no comma before it, is already in the string:
    // 2 * 11 = 22 in all.
    for (int i = 1; i < 22; ++i) zeros += ",0.0";
    zeros += "]}";
    EXPECT_TRUE(text.ends_with(zeros)) << text;
    t.frames.clear();
    EXPECT_NE(serialize_frame_track(t).find("\"frames\":[]}"), std::string::npos);
    // Non-finite numbers in the fixed fields are null too.
    t.speed = std::numeric_limits<double>::quiet_NaN();
    t.skips = {{std::numeric_limits<double>::infinity(), 1}};
    text = serialize_frame_track(t);
    EXPECT_NE(text.find("\"skips\":[[null,1.0]],\"speed\":null,"), std::string::npos) << text;
}

TEST(FrameTrack, SampleCount) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double fps;
        double duration;
        size_t samples;
    };
    // The count is fps * duration rounded up, plus one for the sample at time 0: 30 * 2 gives 61,
    // and 30 * 0.01 = 0.3 gives 2. A zero, negative or NaN input leaves just the first sample, and
    // large or infinite products stop at max_frame_track_samples.
    const Case cases[] = {
        {30, 2, 61},       {30, 1.0 / 30, 2},   {30, 0.01, 2},   {30, 0, 1},    {30, -5, 1},
        {30, nan, 1},      {0, 10, 1},          {nan, 10, 1},    {30, 7200, 216'001},
        {30, inf, max_frame_track_samples},     {30, 1e300, max_frame_track_samples},
        {30, 86'400, max_frame_track_samples},  {60, 86'400, max_frame_track_samples},
    };
    for (const Case& c : cases) EXPECT_EQ(frame_track_samples(c.fps, c.duration), c.samples) << c.fps << " " << c.duration;
    // A 2 s recording at 30 samples a second: 61 samples, 671 values.
    EXPECT_EQ(frame_track_samples(30, 2) * frame_values, 671u);
}
