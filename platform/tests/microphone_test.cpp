/*
 * Checks finding the default microphone and recording from it, against a sound server started for
 * the test. The tests look up the device first and then build a stream with the configuration it
 * reported. The stream's callback adds up frames, loudness and time stamps under a mutex, since it
 * runs while the test's own thread waits and reads the same values.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "platform/microphone.hpp"
#include "platform/tests/desktop.hpp"

using namespace platform;
using namespace std::chrono_literals;

TEST(Microphone, TheDefaultInputWithItsOwnConfiguration) {
    struct Case {
        int rate;
    } cases[] = {{48000}, {44100}, {16000}};
    for (const auto& c : cases) {
        // A new server for each rate, gone at the end of the round, so the reported rate has to
        // come from the server and can't be a fixed value.
        desktop::SoundServer sound(true, c.rate);
        auto device = default_microphone();
        ASSERT_TRUE(device.has_value()) << device.error().message;
        EXPECT_EQ(device->name, "tone");
        EXPECT_EQ(device->config.sample_rate, uint32_t(c.rate));
        EXPECT_EQ(device->config.channels, 1u);
        EXPECT_EQ(device->config.format, SampleFormat::F32);
    }
}

TEST(Microphone, NoServerOrOnlyAnOutputsMonitorIsNoMicrophone) {
    {
        desktop::SoundServer sound(false);
        auto device = default_microphone();
        ASSERT_FALSE(device.has_value());
        EXPECT_EQ(device.error().message, "The default sound input only listens to an output");
    }
    desktop::TempDir dir;
    // Points the client at a socket path in an empty folder, where no server listens.
    setenv("PULSE_SERVER", ("unix:" + (dir.path / "none").string()).c_str(), 1);
    auto device = default_microphone();
    ASSERT_FALSE(device.has_value());
    // rfind from position 0 gives 0 only when the message starts with this text; what follows it
    // is left open.
    EXPECT_EQ(device.error().message.rfind("Can't reach the sound server", 0), 0u) << device.error().message;
}

TEST(Microphone, AStreamDeliversTheToneOnceItPlays) {
    desktop::SoundServer sound;
    auto device = default_microphone();
    ASSERT_TRUE(device.has_value());
    std::mutex lock;
    size_t frames = 0;
    float peak = 0;
    std::vector<std::chrono::steady_clock::time_point> times;
    auto stream = MicrophoneStream::build(
        *device, device->config,
        [&](const MicrophoneBuffer& buffer) {
            std::lock_guard guard(lock);
            frames += buffer.frames;
            const auto* samples = static_cast<const float*>(buffer.data);
            // The device has one channel, as the first test checks, so sample i is also frame i.
            for (size_t i = 0; i < buffer.frames; ++i) peak = std::max(peak, std::fabs(samples[i]));
            times.push_back(buffer.time);
        },
        [](const std::string&) {});
    ASSERT_TRUE(stream.has_value()) << stream.error().message;
    // Gives a stream that wrongly started on its own time to deliver something.
    std::this_thread::sleep_for(200ms);
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(frames, 0u);  // built, not yet playing
    }
    auto played_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(stream->play().has_value());
    // A tenth of a second of sound and more, however long a busy machine takes to hand it over.
    EXPECT_TRUE(desktop::eventually([&] {
        std::lock_guard guard(lock);
        return frames > 4800u;
    })) << "the stream never delivered a tenth of a second";
    auto stopped_at = std::chrono::steady_clock::now();
    // Assigning an error destroys the stream that was held.
    stream = base::fail("dropped");  // dropping the stream stops it
    std::lock_guard guard(lock);
    EXPECT_GT(frames, 4800u);
    EXPECT_GT(peak, 0.05f);
    ASSERT_FALSE(times.empty());
    EXPECT_LE(times.back(), stopped_at);
    // The first buffer may hold sound from shortly before play(), so a second of leeway is
    // allowed.
    EXPECT_GE(times.front(), played_at - 1s);
    size_t after = frames;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(frames, after);
}
