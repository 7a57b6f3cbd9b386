/*
 * Runs display lookup, pointer reading and screen capture against X servers that the tests start
 * themselves. Nearly every test first builds a desktop::XServer of a known size, drives it with
 * xrandr or xdotool where needed, and compares what the platform calls report. In the capture
 * tests the factory given to ScreenCapture::start supplies the frame handler. The capture thread
 * fills that handler while the test's thread watches an atomic or ended(), then calls stop()
 * before it looks at the plain fields.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/display.hpp"
#include "platform/pointer.hpp"
#include "platform/screen_capture.hpp"
#include "platform/tests/desktop.hpp"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Splits the X screen into RandR monitors with xrandr, as a desktop with several displays
// shows it; the first takes over the screen's output, a name starting with * is the primary.
void set_monitors(const std::vector<std::pair<DisplayRect, bool>>& monitors) {
    int n = 0;
    for (const auto& [r, primary] : monitors) {
        // xrandr takes width/mm x height/mm + left + top. The millimetres are simply a quarter of
        // the pixels, so {1920, 0, 3840, 1080} becomes "1920/480x1080/270+1920+0".
        std::string geometry = std::to_string(r.width()) + "/" + std::to_string(r.width() / 4) + "x" +
                               std::to_string(r.height()) + "/" + std::to_string(r.height() / 4) + "+" +
                               std::to_string(r.left) + "+" + std::to_string(r.top);
        // A monitor given "none" has no output behind it, which lets one real output serve a
        // screen split into several monitors.
        desktop::run("xrandr", {"--setmonitor", (primary ? "*test-" : "test-") + std::to_string(n), geometry,
                                n == 0 ? "screen" : "none"});
        ++n;
    }
}

// Records what the capture delivers and can fail on demand. The vectors have no lock of their own,
// so the test's thread reads them only after stop() or once the capture has failed; until then it
// looks at the atomics.
struct CountingHandler : FrameHandler {
    std::vector<ScreenFrame> frames;
    std::vector<uint8_t> first_pixels;
    // A negative value never fails. With 2, two frames succeed and the third returns the error,
    // because the frame is stored before the count is compared (3 > 2).
    int fail_after = -1;
    // For the test's thread to wait on while the capture thread fills `frames`.
    std::atomic<size_t> seen{0};
    // Set just before the error is returned, so a test that sees it knows the failing frame is
    // already in `frames`.
    std::atomic<bool> gave_up{false};
    base::Result<void> on_frame(const ScreenFrame& frame) override {
        if (frames.empty()) first_pixels.assign(frame.bgra, frame.bgra + 16);
        frames.push_back(frame);
        // Counted after the push, so a reader that sees 3 knows that three frames have been
        // stored.
        ++seen;
        if (fail_after >= 0 && int(frames.size()) > fail_after) {
            gave_up = true;
            return base::fail("the handler gave up");
        }
        return {};
    }
};

}  // namespace

TEST(Display, TheWholeScreenIsOneDisplayWithoutMonitors) {
    desktop::XServer x(1280, 720);
    auto rect = display_rect_at(10, 10);
    ASSERT_TRUE(rect.has_value()) << rect.error().message;
    EXPECT_EQ(*rect, (DisplayRect{0, 0, 1280, 720}));
}

// Right and bottom edges are exclusive: x = 1919 still belongs to the first monitor and x = 1920
// to the second. The second monitor is the primary one, so a fallback that merely took the first
// in the list would fail here.
TEST(Display, TheDisplayUnderThePointElseThePrimary) {
    desktop::XServer x(3840, 1080);
    set_monitors({{{0, 0, 1920, 1080}, false}, {{1920, 0, 3840, 1080}, true}});
    struct Case {
        int32_t x, y;
        DisplayRect expected;
    } cases[] = {
        {0, 0, {0, 0, 1920, 1080}},
        {1919, 1079, {0, 0, 1920, 1080}},
        {1920, 0, {1920, 0, 3840, 1080}},
        {3000, 500, {1920, 0, 3840, 1080}},
        {5000, 5000, {1920, 0, 3840, 1080}},  // nowhere: the primary display
        {-10, 0, {1920, 0, 3840, 1080}},
    };
    for (const auto& c : cases) {
        auto rect = display_rect_at(c.x, c.y);
        ASSERT_TRUE(rect.has_value());
        EXPECT_EQ(*rect, c.expected) << c.x << "," << c.y;
    }
}

// Needs no XServer: DISPLAY names a server that isn't there, and the message has to carry that
// name.
TEST(Display, NoDisplayServerIsAnError) {
    setenv("DISPLAY", ":9999", 1);
    auto rect = display_rect_at(0, 0);
    ASSERT_FALSE(rect.has_value());
    EXPECT_EQ(rect.error().message, "Can't open the X display :9999");
    EXPECT_FALSE(pointer_position().has_value());
}

// X button 1 is reported as left and button 3 as right. The same reader is used throughout, so
// each read() must fetch the current state and not the one from when it was opened.
TEST(Pointer, PositionAndTheTwoMainButtons) {
    desktop::XServer x(1920, 1080);
    auto reader = PointerReader::open();
    ASSERT_TRUE(reader.has_value());
    desktop::XServer::move_pointer(123, 456);
    auto state = reader->read();
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->x, 123);
    EXPECT_EQ(state->y, 456);
    EXPECT_FALSE(state->left);
    EXPECT_FALSE(state->right);
    desktop::run("xdotool", {"mousedown", "1"});
    EXPECT_TRUE(reader->read()->left);
    desktop::run("xdotool", {"mousedown", "3"});
    EXPECT_TRUE(reader->read()->right);
    desktop::run("xdotool", {"mouseup", "1"});
    desktop::run("xdotool", {"mouseup", "3"});
    state = reader->read();
    EXPECT_FALSE(state->left);
    EXPECT_FALSE(state->right);
    EXPECT_EQ(pointer_position(), (std::pair<int32_t, int32_t>{123, 456}));
}

// Captures only the right half of the screen, so both the offset and the size of the rectangle
// matter: 1920 pixels of 4 bytes give a stride of 7680.
TEST(ScreenCapture, FramesOfTheDisplayAtTheInterval) {
    desktop::XServer x(3840, 1080);
    // The capture owns the handler through the unique_ptr made in the factory; this raw pointer is
    // only for looking at it while `capture` lives.
    auto* handler = new CountingHandler;
    auto capture = ScreenCapture::start({.display = {1920, 0, 3840, 1080}, .min_interval = 20ms},
                                        [&]() -> base::Result<std::unique_ptr<FrameHandler>> {
                                            return std::unique_ptr<FrameHandler>(handler);
                                        });
    ASSERT_TRUE(capture.has_value()) << capture.error().message;
    ASSERT_TRUE(desktop::eventually([&] { return handler->seen >= 3; })) << "fewer than three frames came";
    // Stopping first ends the growth of `frames`, so the loop below walks a vector that no longer
    // changes.
    ASSERT_TRUE(capture->stop().has_value());
    auto lock = capture->lock_handler();
    EXPECT_EQ(capture->handler(), handler);
    ASSERT_GE(handler->frames.size(), 3u);
    for (size_t i = 0; i < handler->frames.size(); ++i) {
        EXPECT_EQ(handler->frames[i].width, 1920u);
        EXPECT_EQ(handler->frames[i].height, 1080u);
        EXPECT_EQ(handler->frames[i].stride, 1920u * 4);
        if (i) {
            EXPECT_GT(handler->frames[i].time, handler->frames[i - 1].time);
        }
    }
}

// The handler's own message must come back from stop(), no frame may follow the failed one
// (exactly 3 are stored), and a second stop() must report failure again.
TEST(ScreenCapture, AHandlerErrorEndsTheCaptureAndComesBackAtStop) {
    desktop::XServer x(640, 480);
    auto* handler = new CountingHandler;
    handler->fail_after = 2;
    auto capture = ScreenCapture::start({.display = {0, 0, 640, 480}, .min_interval = 5ms},
                                        [&]() -> base::Result<std::unique_ptr<FrameHandler>> {
                                            return std::unique_ptr<FrameHandler>(handler);
                                        });
    ASSERT_TRUE(capture.has_value());
    // Without this wait stop() could arrive before the third frame, and there would be no error to
    // report.
    ASSERT_TRUE(desktop::eventually([&] { return handler->gave_up.load(); })) << "the handler never gave up";
    auto stopped = capture->stop();
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().message, "the handler gave up");
    EXPECT_EQ(handler->frames.size(), 3u);
    EXPECT_FALSE(capture->stop().has_value());
}

// An error from the factory comes out of start() itself with its text unchanged, so the caller
// gets no capture to stop.
TEST(ScreenCapture, AFailingHandlerFailsTheStart) {
    desktop::XServer x(640, 480);
    auto capture = ScreenCapture::start({.display = {0, 0, 640, 480}},
                                        []() -> base::Result<std::unique_ptr<FrameHandler>> {
                                            return base::fail("no encoder today");
                                        });
    ASSERT_FALSE(capture.has_value());
    EXPECT_EQ(capture.error().message, "no encoder today");
}

// The rectangle is 1280 wide on a 640 screen. start() still succeeds, since the mistake shows only
// when pixels are read; the capture then ends by itself and stop() hands over the reason.
TEST(ScreenCapture, ARectangleOutsideTheScreenFailsAtTheFirstFrame) {
    desktop::XServer x(640, 480);
    auto capture = ScreenCapture::start({.display = {0, 0, 1280, 480}, .min_interval = 5ms},
                                        []() -> base::Result<std::unique_ptr<FrameHandler>> {
                                            return std::unique_ptr<FrameHandler>(new CountingHandler);
                                        });
    ASSERT_TRUE(capture.has_value());
    ASSERT_TRUE(desktop::eventually([&] { return capture->ended(); })) << "the first frame never failed";
    auto stopped = capture->stop();
    ASSERT_FALSE(stopped.has_value());
    EXPECT_NE(stopped.error().message.find("Reading the screen failed"), std::string::npos);
}
