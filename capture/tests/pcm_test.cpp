/*
 * Checks how microphone buffers of float or 16-bit samples become interleaved 16-bit stereo at a
 * target rate. Most tests feed pcm_convert directly with a MicConverter, which carries the read
 * position and the last input frame from one call to the next, so calls that share a state must
 * follow stream order. The rest cover the callback that sends converted chunks down a channel, and
 * the step that reduces any channel count to left and right.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "capture/pcm.hpp"

using namespace vesperlark::capture;

namespace {

// Joins byte pairs with the low byte first, so 0xFF 0x3F gives 0x3FFF = 16383. An odd byte at the
// end would be dropped by the division.
std::vector<int16_t> as_samples(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = int16_t(uint16_t(bytes[2 * i]) | uint16_t(bytes[2 * i + 1]) << 8);
    return out;
}

// The step is how many input frames one output frame advances: 96000 / 48000 = 2 skips every other
// frame, 16000 / 48000 = 1/3 makes three of each.
MicConverter converter(uint32_t channels, double device_rate, uint32_t target) {
    return {.channels = channels, .step = device_rate / target, .target_rate = target};
}

}  // namespace

// Expected values are the sample times 32767 with the fraction cut off towards zero: 0.5 gives
// 16383.5, so 16383, and 0.1 gives 3276.
TEST(Pcm, ConversionOfOneBuffer) {
    struct Case {
        const char* name;
        uint32_t channels;
        std::vector<float> input;
        std::vector<int16_t> expected;  // interleaved left, right
    } cases[] = {
        // At the target rate each frame but the last comes out; the last waits for the next buffer.
        {"stereo", 2, {0.5f, -0.5f, 0.25f, -0.25f, 0.0f, 1.0f}, {16383, -16383, 8191, -8191}},
        {"mono on both sides", 1, {0.5f, 1.0f, 0.0f}, {16383, 16383, 32767, 32767}},
        {"six channels give the first two", 6, {0.1f, 0.2f, 0.9f, 0.9f, 0.9f, 0.9f, 0.3f, 0.4f, 0.9f, 0.9f, 0.9f, 0.9f},
         {3276, 6553}},
        {"beyond ±1 is clipped, -1 is -32767", 2, {2.0f, -2.0f, -1.0f, 1.0f, 0, 0}, {32767, -32767, -32767, 32767}},
        {"an incomplete frame is dropped", 2, {0.5f, 0.5f, 0.25f, 0.25f, 0.9f}, {16383, 16383}},
        {"a single frame waits whole", 2, {0.5f, 0.5f}, {}},
        {"nothing", 2, {}, {}},
    };
    for (const auto& c : cases) {
        // A fresh state for each case, or the frame held back by one would come out in the next.
        MicConverter state = converter(c.channels, 48000, 48000);
        EXPECT_EQ(as_samples(pcm_convert(std::span<const float>(c.input), state)), c.expected) << c.name;
    }
}

TEST(Pcm, SixteenBitSamplesAreScaledBy1Over32768) {
    MicConverter state = converter(1, 44100, 44100);
    std::vector<int16_t> input = {16384, -32768, 32767, 0};
    // 16384 / 32768 is 0.5, hence 16383; -32768 becomes exactly -1, hence -32767; 32767 falls just
    // short of 1 and gives 32766. The final 0 is held back.
    EXPECT_EQ(as_samples(pcm_convert(std::span<const int16_t>(input), state)),
              (std::vector<int16_t>{16383, 16383, -32767, -32767, 32766, 32766}));
}

TEST(Pcm, TheLastFrameOfABufferStartsTheNext) {
    MicConverter state = converter(1, 48000, 48000);
    std::vector<float> a = {0.1f, 0.2f, 0.3f};
    std::vector<float> b = {0.4f, 0.5f};
    auto first = as_samples(pcm_convert(std::span<const float>(a), state));
    // Positions count from the start of the coming buffer, so -1 is the kept frame. The second
    // call therefore starts at 0.3 (9830), goes on to 0.4 (13106) and holds back 0.5.
    EXPECT_EQ(state.position, -1.0);
    EXPECT_EQ(state.last_frame, (StereoFrame{0.3f, 0.3f}));
    auto second = as_samples(pcm_convert(std::span<const float>(b), state));
    EXPECT_EQ(first, (std::vector<int16_t>{3276, 3276, 6553, 6553}));
    EXPECT_EQ(second, (std::vector<int16_t>{9830, 9830, 13106, 13106}));
    // An empty buffer leaves the state as it was.
    auto before = state;
    EXPECT_TRUE(pcm_convert(std::span<const float>(), state).empty());
    EXPECT_EQ(state.position, before.position);
    EXPECT_EQ(state.last_frame, before.last_frame);
}

TEST(Pcm, ResamplingKeepsTheRateOverManyBuffers) {
    struct Case {
        double device_rate;
        uint32_t target;
        double step;
    } cases[] = {{96000, 48000, 2.0}, {16000, 48000, 1.0 / 3}, {44100, 44100, 1.0}, {22050, 48000, 22050.0 / 48000}};
    for (const auto& c : cases) {
        MicConverter state = converter(1, c.device_rate, c.target);
        EXPECT_DOUBLE_EQ(state.step, c.step);
        // One second of input in buffers of 480 frames gives about one second of output.
        size_t in = 0;
        size_t out = 0;
        std::vector<float> buffer(480, 0.25f);
        // Only whole buffers are fed: at 44100 Hz that is 91 of them, 43680 frames, which is why
        // the expectation below is worked out from the frames fed and not from the rate.
        while (in + buffer.size() <= size_t(c.device_rate)) {
            // Four bytes make one output frame: two channels of 16 bits.
            out += pcm_convert(std::span<const float>(buffer), state).size() / 4;
            in += buffer.size();
            EXPECT_GE(state.position, -1.0);
        }
        // Two frames of slack cover the input held back at the end and the rounding of the summed
        // steps.
        EXPECT_NEAR(double(out), double(in) / c.step, 2.0) << c.device_rate;
    }
}

TEST(Pcm, UpsamplingSpreadsEachFrameOverThree) {
    MicConverter state = converter(1, 16000, 48000);
    std::vector<float> input = {0.0f, 0.3f, 0.6f};
    auto out = as_samples(pcm_convert(std::span<const float>(input), state));
    // Positions 0, 1/3, 2/3, 1, 4/3, 5/3 between the three frames (the sum of six thirds falls
    // just short of 2, so one more comes out before the next buffer).
    std::vector<int16_t> left;
    // Every second sample is the left one. If fewer than six come out, the comparison fails
    // without reading past the end.
    for (size_t i = 0; i < out.size() && left.size() < 6; i += 2) left.push_back(out[i]);
    EXPECT_EQ(left, (std::vector<int16_t>{0, 3276, 6553, 9830, 13106, 16383}));
}

TEST(Pcm, TheCallbackSendsEveryBufferEvenEmpty) {
    auto chunks = base::make_channel<MicChunk>();
    MicConverter state = converter(2, 48000, 48000);
    state.chunks = chunks;
    std::vector<int16_t> samples = {1000, -1000, 2000, -2000};
    auto now = Clock::now();
    // Two stereo frames go in; one comes out as 4 bytes and the other stays in the state.
    mic_data_callback(state, platform::SampleFormat::I16, {samples.data(), 2, now}, 48000);
    mic_data_callback(state, platform::SampleFormat::I16, {samples.data(), 0, now}, 48000);
    auto a = chunks->try_recv();
    auto b = chunks->try_recv();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->bytes.size(), 4u);
    EXPECT_EQ(a->time, now);
    EXPECT_TRUE(b->bytes.empty());
}

TEST(Pcm, StereoFrames) {
    std::vector<float> s = {1, 2, 3, 4, 5, 6, 7};
    // Seven samples at three channels make two whole frames; the third channel and the seventh
    // sample are left out. Zero channels is read as mono.
    EXPECT_EQ(stereo_frames(s, 3), (std::vector<StereoFrame>{{1, 2}, {4, 5}}));
    EXPECT_EQ(stereo_frames(s, 0), (std::vector<StereoFrame>{{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}}));
}
