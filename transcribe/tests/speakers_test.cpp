// Speakers from the levels of the microphone and the computer's sound.

#include <gtest/gtest.h>

#include <cmath>

#include "transcribe/speakers.hpp"

using namespace vesperlark;
using namespace vesperlark::transcribe;

namespace {

// A constant level in dB over n samples (a square wave of that RMS).
std::vector<float> at_db(double db, size_t n) {
    // Every 20 dB is a factor of ten, so -20 dB gives an amplitude of 0.1. A square wave's RMS
    // equals its amplitude, so the level needs no correction.
    float amplitude = static_cast<float>(std::pow(10.0, db / 20.0));
    std::vector<float> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = i % 2 ? amplitude : -amplitude;
    return s;
}

}  // namespace

TEST(Speakers, TheLouderSideWithAThreeDecibelMargin) {
    struct Case {
        const char* what;
        std::vector<float> microphone;
        std::vector<float> computer;
        double start, end;
        core::Speaker expected;
    };
    // The microphone loses only when it is more than 3 dB below the computer: against -18 the bar
    // is -21 and -20 clears it, against -16 the bar is -19 and it doesn't. An empty range is
    // silent on both sides, and a tie goes to You.
    std::vector<Case> cases = {
        {"-20 against -18 dB: not below -21", at_db(-20, 32'000), at_db(-18, 32'000), 0, 2, core::Speaker::You},
        {"-20 against -16 dB", at_db(-20, 32'000), at_db(-16, 32'000), 0, 2, core::Speaker::Guest},
        {"both silent", std::vector<float>(32'000), std::vector<float>(32'000), 0, 2, core::Speaker::You},
        {"only the computer silent", at_db(-40, 32'000), std::vector<float>(32'000), 0, 2, core::Speaker::You},
        {"only the microphone silent, computer at -90 dB", std::vector<float>(32'000), at_db(-90, 32'000), 0, 2,
         core::Speaker::Guest},
        {"after the end of the first stream", at_db(-10, 16'000), at_db(-60, 64'000), 2, 3, core::Speaker::Guest},
        {"end before start: both empty", at_db(-60, 32'000), at_db(-10, 32'000), 1.5, 1.0, core::Speaker::You},
        {"negative and NaN times count from 0", at_db(-60, 32'000), at_db(-10, 32'000), -5, NAN, core::Speaker::You},
    };
    for (auto& c : cases) {
        std::vector<core::Segment> segments = {{.start = c.start, .end = c.end, .text = "x"}};
        assign_speakers_from(c.microphone, c.computer, segments);
        EXPECT_EQ(segments[0].speaker, c.expected) << c.what;
    }
    // Silence reads as a floor of -100 dB instead of minus infinity, so a computer at -90 dB still
    // wins against it.
    EXPECT_FLOAT_EQ(stream_level(std::vector<float>(100), 0, 1), -100.0f);
    EXPECT_NEAR(stream_level(at_db(-20, 16'000), 0, 1), -20.0f, 0.01);
    // Times too large for a sample index must give an empty range, which reads as the floor too.
    EXPECT_FLOAT_EQ(stream_level(at_db(-20, 16'000), 1e300, 1e301), -100.0f);
}
