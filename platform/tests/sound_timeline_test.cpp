#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/sound_timeline.hpp"

using namespace platform;

namespace {

constexpr double rate = 48000;

// A device that records from `from` seconds (on the picture's clock) and hands its sound over
// every `period` seconds in fragments of `fragment` frames, each stamped as the stream stamps
// it: when it arrived, less its own length. `lost` seconds from `lost_at` never arrive; the
// fragments of `held_at` come `held` seconds late, all at once; the second half of the burst
// due at `split_at` comes `split` seconds after its first half.
struct Device {
    double from = 0;
    double period = 0.01;
    size_t fragment = 480;
    double until = 10;
    double lost_at = -1, lost = 0;
    double held_at = -1, held = 0;
    double split_at = -1, split = 0;
    // From `stall_at` nothing arrives for `stall` seconds; then the backlog comes `speed` times
    // faster than real time until it has caught up.
    double stall_at = -1, stall = 0, speed = 2;
};

struct Laid {
    double secs;  // of the track
    SoundTimelineStats stats;
};

Laid lay(const Device& d) {
    SoundTimeline timeline{uint32_t(rate)};
    std::vector<int16_t> out;
    std::vector<uint8_t> frames(d.fragment * 4, 1);
    double recorded = d.from;  // seconds of sound recorded so far
    for (double arrival = d.from + d.period; arrival <= d.until + 1e-9; arrival += d.period) {
        const double due = std::floor((arrival - recorded) * rate / double(d.fragment));
        for (int k = 0; recorded + d.fragment / rate <= arrival + 1e-9; ++k) {
            double start = recorded;
            recorded += d.fragment / rate;
            if (d.lost_at >= 0 && start >= d.lost_at && start < d.lost_at + d.lost) continue;
            double came = arrival;
            if (d.held_at >= 0 && arrival >= d.held_at && arrival < d.held_at + d.held) came = d.held_at + d.held;
            if (d.split_at >= 0 && std::abs(arrival - d.split_at) < 1e-6 && k >= due / 2) came += d.split;
            if (d.stall_at >= 0 && recorded > d.stall_at)
                came = std::max(came, d.stall_at + d.stall + (recorded - d.stall_at) / d.speed);
            timeline.place(frames, (came - d.fragment / rate) * rate, out);
        }
    }
    timeline.flush(out);
    EXPECT_EQ(int64_t(out.size() / 2), timeline.frames());
    return {double(out.size() / 2) / rate, timeline.stats()};
}

}  // namespace

TEST(SoundTimeline, EverySampleIsKeptAndGapsAreHeardAsSilence) {
    struct Case {
        const char* name;
        Device device;
        double secs;      // the track's length: from the picture's first frame to the last sound
        double gap_secs;  // silence put in for sound that never came
    } cases[] = {
        {"steady 10 ms buffers", {}, 10.0, 0},
        {"a fifth of a second at once", {.period = 0.2, .fragment = 1024}, 10.0, 0},
        {"two seconds at once", {.period = 2.0, .fragment = 16000}, 10.0, 0},
        {"recorded from before the first frame", {.from = -0.3}, 10.0, 0},
        {"the first sound a while after the first frame", {.from = 0.4}, 10.0, 0},
        {"a second lost", {.lost_at = 4.0, .lost = 1.0}, 10.0, 1.0},
        {"a second lost from bursts", {.period = 0.2, .fragment = 1024, .lost_at = 4.0, .lost = 1.0}, 10.0, 1.0},
        {"held up 0.8 s, then all at once", {.held_at = 4.0, .held = 0.8}, 10.0, 0},
        {"held up 2 s, then all at once", {.period = 0.2, .fragment = 1024, .held_at = 4.0, .held = 2.0}, 10.0, 0},
        {"the first two-second burst in two parts",
         {.period = 2.0, .fragment = 16000, .split_at = 2.0, .split = 0.9}, 10.0, 0},
        {"a later two-second burst in two parts",
         {.period = 2.0, .fragment = 16000, .split_at = 6.0, .split = 0.9}, 10.0, 0},
        {"stalled 3.3 s, then caught up at twice real time", {.until = 12, .stall_at = 2.0, .stall = 3.3}, 12.0, 0},
        {"stalled 3.3 s, then caught up at 1.5 times real time",
         {.until = 16, .stall_at = 2.0, .stall = 3.3, .speed = 1.5}, 16.0, 0},
        {"bursts stalled 3.3 s, then caught up at twice real time",
         {.period = 0.2, .fragment = 1024, .until = 12, .stall_at = 2.0, .stall = 3.3}, 12.0, 0},
    };
    for (const Case& c : cases) {
        Laid laid = lay(c.device);
        // Within a buffer or two of where the clock puts the end.
        EXPECT_NEAR(laid.secs, c.secs, 0.03) << c.name;
        EXPECT_NEAR(double(laid.stats.gap_frames) / rate, c.gap_secs, 0.03) << c.name;
        // Buffers that come together are not taken for a clock that runs fast or slow.
        EXPECT_LT(double(laid.stats.repeated_frames + laid.stats.left_out_frames) / rate, 0.03) << c.name;
    }
}

TEST(SoundTimeline, ADriftingDeviceIsKeptInStepBySingleFrames) {
    // The device delivers 0.3 % fewer samples than the clock asks for, in 10 ms buffers.
    SoundTimeline timeline{uint32_t(rate)};
    std::vector<int16_t> out;
    const size_t n = 480;
    std::vector<uint8_t> frames(n * 4, 1);
    for (int i = 0; i < 6000; ++i) timeline.place(frames, i * n / 0.997, out);
    timeline.flush(out);
    const double clock_end = (5999 * n / 0.997 + n) / rate;
    // Behind by at most the band left alone (10 ms) and what the drift adds over the window.
    EXPECT_NEAR(double(timeline.frames()) / rate, clock_end, 0.03);
    EXPECT_EQ(timeline.stats().gap_frames, 0);
    EXPECT_EQ(timeline.stats().left_out_frames, 0);
    // Never more than a few frames of any buffer.
    EXPECT_LE(double(timeline.stats().repeated_frames), 6000 * n * 0.02);
}

// An empty buffer (a device can hand one over) adds nothing, before the anchor and after it.
TEST(SoundTimeline, AnEmptyBufferAddsNothing) {
    SoundTimeline timeline{uint32_t(rate)};
    std::vector<int16_t> out;
    timeline.append({}, out);
    timeline.place({}, 0, out);
    timeline.flush(out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(timeline.frames(), 0);
    const std::vector<uint8_t> one(480 * 4, 1);
    timeline.place(one, 0, out);
    timeline.place({}, 480, out);
    timeline.append({}, out);
    timeline.flush(out);
    EXPECT_EQ(int64_t(out.size() / 2), timeline.frames());
    EXPECT_EQ(timeline.frames(), 480);
}
