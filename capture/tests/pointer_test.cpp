/*
 * Checks the pointer's path from polling to file: the recorder's thread, the conversion of its
 * trail to events, the suggested trims and the JSON written. The conversion and trim tests build
 * trails by hand on a made-up clock, so their times are exact and need no display. The recorder
 * tests run the real thread and follow it through a checkpoint that copies the trail under a lock.
 * They wait for a state to appear in that copy before the next input is sent, because poll timing
 * can't be relied on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "base/file.hpp"
#include "capture/pointer.hpp"
#include "core/cursor.hpp"
#include "platform/tests/desktop.hpp"

using namespace vesperlark::capture;
using vesperlark::core::Button;
using namespace std::chrono_literals;

namespace {

// A clock origin far from the steady clock's own, so "3 s before" never reaches it.
const Clock::time_point t0 = Clock::time_point(1000s);
// Seconds from the first frame as a clock time, cut to whole clock ticks. Negative values give
// times before the video began.
Clock::time_point at(double seconds) {
    return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Samples every 10 ms from `from` to `to` seconds, moving one pixel each time.
void move(PointerTrail& trail, double from, double to, double step = 0.01) {
    // The small slack lets `to` itself in although the repeated additions of `step` drift. With
    // `from` beyond `to` nothing is added.
    for (double t = from; t <= to + 1e-9; t += step)
        trail.samples.push_back({at(t), double(trail.samples.size()), 0});
}

// The trail as the pointer thread left it at its latest poll, for the test to wait on.
struct TrailWatch {
    // Guards `seen` and `polls`, which the pointer thread writes and the test thread reads.
    std::mutex lock;
    std::condition_variable polled;
    PointerTrail seen;
    size_t polls = 0;

    // The returned function points at this object, so the watch must outlive the recorder that
    // calls it.
    std::function<void(const PointerTrail&)> checkpoint() {
        return [this](const PointerTrail& trail) {
            {
                std::lock_guard held(lock);
                // A copy, since the pointer thread goes on adding to the trail it passes in.
                seen = trail;
                ++polls;
            }
            // Notified after the lock is released, so the woken test can take it at once.
            polled.notify_all();
        };
    }
    // False when it still doesn't hold after a minute, which a busy machine never needs.
    bool until(const std::function<bool(const PointerTrail&, size_t polls)>& holds) {
        std::unique_lock held(lock);
        // The condition is tested before the first wait, so a state reached earlier is not missed.
        // It runs with the lock held.
        return polled.wait_for(held, 60s, [&] { return holds(seen, polls); });
    }
};

}  // namespace

TEST(PointerEvents, TimesFromTheFirstFramePositionsAsFractions) {
    PointerTrail trail;
    trail.samples = {{at(-0.5), -1920, 0}, {at(-0.2), -960, 540}, {at(0.0), -480, 270}, {at(1.5), 0, 1080}};
    trail.clicks = {{at(-0.1), -960, 540, Button::Left}, {at(0.0), -480, 270, Button::Right},
                    {at(2.0), -960, 0, Button::Left}};
    // The display at (-1920, 0), 1920 x 1080.
    auto log = pointer_events(trail, at(0), {-1920, 0}, {1920, 1080});
    ASSERT_EQ(log.cursor.size(), 3u);
    // Of the two samples before the first frame only the later one is kept, moved to time 0: (-960
    // + 1920) / 1920 = 0.5. The sample taken exactly at the first frame follows it, so two entries
    // share time 0.
    EXPECT_EQ(log.cursor[0], (vesperlark::core::CursorSample{0.0, 0.5f, 0.5f}));  // where it was when video began
    EXPECT_EQ(log.cursor[1], (vesperlark::core::CursorSample{0.0, 0.75f, 0.25f}));
    EXPECT_EQ(log.cursor[2], (vesperlark::core::CursorSample{1.5, 1.0f, 1.0f}));
    ASSERT_EQ(log.clicks.size(), 2u);  // the click before the first frame is dropped
    EXPECT_EQ(log.clicks[0], (vesperlark::core::Click{0.0, 0.75f, 0.25f, Button::Right}));
    EXPECT_EQ(log.clicks[1], (vesperlark::core::Click{2.0, 0.5f, 0.0f, Button::Left}));
}

TEST(PointerEvents, AnOddDisplayUsesItsRealSize) {
    PointerTrail trail;
    trail.samples = {{at(0.1), 1281, 721}};
    // Divided by an even width of 1280, x would be 1281 / 1280, just over 1.
    auto log = pointer_events(trail, at(0), {0, 0}, {1281, 721});
    ASSERT_EQ(log.cursor.size(), 1u);
    EXPECT_EQ(log.cursor[0].x, 1.0f);
    EXPECT_EQ(log.cursor[0].y, 1.0f);
    EXPECT_EQ(log.cursor[0].t, 0.1);
}

// The start trim ends where the movement under way at the first frame stops. The end trim goes
// back from the clicks near the stop to the beginning of the movement that led to them. Both reach
// over at most 3 s of movement, and a trim that doesn't apply leaves 0 or the stop time.
TEST(PointerTrim, StartAndEndFromThePointersTrail) {
    struct Case {
        const char* name;
        PointerTrail trail;
        double stop;
        bool trim_start, trim_end;
        double start_expected, end_expected;
    };
    std::vector<Case> cases;
    {
        Case c{"moving from the first frame for 1.2 s", {}, 10, true, false, 1.2, 10};
        move(c.trail, 0, 1.2);
        cases.push_back(c);
    }
    {
        Case c{"moving for 5 s: 3 s at most", {}, 10, true, false, 3, 10};
        move(c.trail, 0, 5);
        cases.push_back(c);
    }
    {
        // The first sample comes 0.3 s in, over the quarter second allowed, so no movement counts
        // as under way and the start stays 0.
        Case c{"first movement 0.3 s after the first frame", {}, 10, true, false, 0, 10};
        move(c.trail, 0.3, 1.0);
        cases.push_back(c);
    }
    {
        Case c{"not asked", {}, 10, false, false, 0, 10};
        move(c.trail, 0, 1.2);
        cases.push_back(c);
    }
    {
        Case c{"a click 0.8 s before the stop after 1 s of movement", {}, 10, false, true, 0, 8.2};
        move(c.trail, 8.2, 9.2);
        c.trail.clicks = {{at(9.2), 0, 0, Button::Left}};
        cases.push_back(c);
    }
    {
        // The movement goes back to 4.2, but the limit puts the end at 9.2 - 3 = 6.2.
        Case c{"5 s of movement before the click: 3 s before it", {}, 10, false, true, 0, 6.2};
        move(c.trail, 4.2, 9.2);
        c.trail.clicks = {{at(9.2), 0, 0, Button::Left}};
        cases.push_back(c);
    }
    {
        // This click is too long before the stop to be the one that ended the recording, so
        // nothing is cut.
        Case c{"the last click 2 s before the stop", {}, 10, false, true, 0, 10};
        move(c.trail, 7, 8);
        c.trail.clicks = {{at(8.0), 0, 0, Button::Left}};
        cases.push_back(c);
    }
    {
        // From the last click back, the gaps are 0.6 s, 1.0 s and 2.9 s. The first two join the
        // burst, the last breaks it, so the burst begins at 7.9 and the movement before it at 7.5.
        Case c{"a burst of clicks: from the first of them", {}, 10, false, true, 0, 7.5};
        move(c.trail, 7.5, 7.9);
        c.trail.clicks = {{at(5.0), 0, 0, Button::Left}, {at(7.9), 0, 0, Button::Left},
                          {at(8.9), 0, 0, Button::Right}, {at(9.5), 0, 0, Button::Left}};
        cases.push_back(c);
    }
    {
        // The movement ended 6.5 s before the click, so it isn't part of it and the end is the
        // click itself.
        Case c{"no movement before the click", {}, 10, false, true, 0, 9.5};
        move(c.trail, 2, 3);
        c.trail.clicks = {{at(9.5), 0, 0, Button::Left}};
        cases.push_back(c);
    }
    {
        Case c{"clicks before the start trim are not counted, the end never before the start", {}, 2.5, true, true,
               2.2, 2.5};
        move(c.trail, 0, 2.2);
        c.trail.clicks = {{at(1.0), 0, 0, Button::Left}};
        cases.push_back(c);
    }
    {
        // The click at 2.1 follows the movement by 0.1 s, so the end would go back to 0; it is
        // held at the start trim, 2.0, which leaves an empty range.
        Case c{"the end is never before the start", {}, 3, true, true, 2.0, 2.0};
        move(c.trail, 0, 2.0);
        c.trail.clicks = {{at(2.1), 0, 0, Button::Left}};
        move(c.trail, 2.3, 2.1 + 0.0);  // nothing
        cases.push_back(c);
    }
    {
        Case c{"a click after the stop is not counted", {}, 10, false, true, 0, 10};
        c.trail.clicks = {{at(10.5), 0, 0, Button::Left}};
        cases.push_back(c);
    }
    for (const auto& c : cases) {
        auto [start, end] = pointer_trim(c.trail, at(0), at(c.stop), c.trim_start, c.trim_end);
        // The tolerance absorbs the drift of the summed 10 ms steps.
        EXPECT_NEAR(start, c.start_expected, 1e-6) << c.name;
        EXPECT_NEAR(end, c.end_expected, 1e-6) << c.name;
    }
}

TEST(PointerTrim, GapsOfAQuarterSecondBreakAMovement) {
    PointerTrail trail;
    Clock::time_point s1 = at(0) + 100ms;
    // 249,999,999 ns apart still moves on; 250,000,000 ns is a break.
    trail.samples = {{s1, 0, 0}, {s1 + 249'999'999ns, 1, 0}, {s1 + 499'999'998ns, 2, 0},
                     {s1 + 749'999'998ns, 3, 0}};
    auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    // The last sample lies exactly 250 ms after the third, so the movement ends at the third,
    // 0.599999998 s after the first frame.
    EXPECT_DOUBLE_EQ(pointer_trim(trail, at(0), at(10), true, false).first, seconds(100ms + 499'999'998ns));
    // The first sample itself must come under a quarter second after the first frame.
    EXPECT_EQ(pointer_trim(trail, s1 - 250ms, at(10), true, false).first, 0.0);
    EXPECT_GT(pointer_trim(trail, s1 - 249'999'999ns, at(10), true, false).first, 0.0);
}

TEST(EventsJson, TheWrittenForm) {
    vesperlark::core::EventLog log;
    log.cursor = {{0.0, 0.5f, 0.25f}, {0.5, 0.5f, 0.3f}};
    log.clicks = {{1.5, 0.5f, 0.3f, Button::Left}};
    // Floats are written in their shortest form, so 0.3f gives 0.3 and not the digits of its
    // double value; whole numbers keep their ".0".
    EXPECT_EQ(events_json(log),
              R"({"cursor":[{"t":0.0,"x":0.5,"y":0.25},{"t":0.5,"x":0.5,"y":0.3}],"clicks":[{"t":1.5,"x":0.5,"y":0.3,"button":"Left"}]})");
    EXPECT_EQ(events_json({}), R"({"cursor":[],"clicks":[]})");

    vesperlark::core::EventLog odd;
    odd.cursor = {{std::numeric_limits<double>::infinity(), 1.0f / 3, 2e-7f}};
    odd.clicks = {{12.0, -0.5f, 1.5f, Button::Right}};
    // JSON has no infinity, so such a time becomes null. Positions outside 0 to 1 are written as
    // they are.
    EXPECT_EQ(events_json(odd),
              R"({"cursor":[{"t":null,"x":0.33333334,"y":2e-07}],"clicks":[{"t":12.0,"x":-0.5,"y":1.5,"button":"Right"}]})");

    desktop::TempDir dir;
    // The longer old content shows that the write replaces the file: leftover bytes after the new
    // text would spoil the parse below.
    ASSERT_TRUE(base::write_file(dir.path / "events.json", "an older file that was longer").has_value());
    ASSERT_TRUE(write_events(dir.path, log).has_value());
    auto back = vesperlark::core::parse_events(*base::read_file(dir.path / "events.json"));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, log);
    // A missing folder is reported as an error, not created.
    EXPECT_FALSE(write_events(dir.path / "missing", log).has_value());
}

TEST(PointerRecorder, SamplesMovesAndButtonPresses) {
    desktop::XServer x(1920, 1080);
    desktop::XServer::move_pointer(100, 200);
    desktop::run("xdotool", {"mousedown", "1"});  // held before the thread starts: a click at the first poll
    auto started = Clock::now();
    // Declared before the recorder and so destroyed after it: when an assertion returns early, the
    // recorder stops its thread while the watch still exists.
    TrailWatch watch;
    PointerRecorder recorder = start_pointer_recorder(watch.checkpoint());
    ASSERT_TRUE(watch.until([](const PointerTrail& t, size_t) { return t.clicks.size() == 1; }));
    desktop::run("xdotool", {"mouseup", "1"});
    desktop::XServer::move_pointer(300, 400);
    // Waiting here makes sure that a sample at (300, 400) exists and that the second click is
    // placed there.
    ASSERT_TRUE(watch.until([](const PointerTrail& t, size_t) { return !t.samples.empty() && t.samples.back().x == 300; }));
    // The button is held until the thread has seen it, so a busy machine can't miss it.
    desktop::run("xdotool", {"mousedown", "3"});
    ASSERT_TRUE(watch.until([](const PointerTrail& t, size_t) { return t.clicks.size() == 2; }));
    desktop::run("xdotool", {"mouseup", "3"});
    // A move after the release gives a last sample to wait for, by which time a release wrongly
    // taken for a click could show in the count.
    desktop::XServer::move_pointer(300, 401);
    ASSERT_TRUE(watch.until([](const PointerTrail& t, size_t) { return !t.samples.empty() && t.samples.back().y == 401; }));
    PointerTrail trail = stop_pointer_recorder(std::move(recorder));

    // One sample each for (100, 200), (300, 400) and (300, 401) at least; polls that catch the
    // pointer on its way may add more.
    ASSERT_GE(trail.samples.size(), 3u);
    EXPECT_EQ(trail.samples.front().x, 100);
    EXPECT_EQ(trail.samples.front().y, 200);
    EXPECT_GE(trail.samples.front().at, started);
    EXPECT_EQ(trail.samples.back().x, 300);
    EXPECT_EQ(trail.samples.back().y, 401);
    // An unmoved pointer adds nothing.
    for (size_t i = 1; i < trail.samples.size(); ++i) {
        EXPECT_TRUE(trail.samples[i].x != trail.samples[i - 1].x || trail.samples[i].y != trail.samples[i - 1].y);
        EXPECT_GE(trail.samples[i].at, trail.samples[i - 1].at);
    }
    ASSERT_EQ(trail.clicks.size(), 2u);
    EXPECT_EQ(trail.clicks[0].button, Button::Left);
    EXPECT_EQ(trail.clicks[0].x, 100);
    EXPECT_EQ(trail.clicks[1].button, Button::Right);
    EXPECT_EQ(trail.clicks[1].x, 300);
    EXPECT_EQ(trail.clicks[1].y, 400);
}

TEST(PointerRecorder, WithoutADisplayTheTrailIsEmpty) {
    // Replaces the variable for the whole process, so what runs later in it sees this display too.
    setenv("DISPLAY", ":9999", 1);
    TrailWatch watch;
    PointerRecorder recorder = start_pointer_recorder(watch.checkpoint());
    // Three polls show that the thread goes on calling the checkpoint when it can't read a
    // pointer.
    ASSERT_TRUE(watch.until([](const PointerTrail&, size_t polls) { return polls >= 3; }));
    PointerTrail trail = stop_pointer_recorder(std::move(recorder));
    EXPECT_TRUE(trail.samples.empty());
    EXPECT_TRUE(trail.clicks.empty());
    // A recorder dropped while running stops its thread.
    { PointerRecorder dropped = start_pointer_recorder(); }
}
