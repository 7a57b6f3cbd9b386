/*
 * Checks how pointer samples and clicks become a position, a smoothed path, a list of move times,
 * an opacity and an active click, then how the log holding both is read. The calculations run on
 * samples built in memory; only the last test touches the disk. cursor_move_times yields an
 * ascending list that starts at 0, and idle_cursor_alpha is tested with lists of that same form.
 * parse_events reports an exact error, while load_events turns a failure into an empty log, so the
 * two are tested apart.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "base/file.hpp"
#include "core/tests/temp_dir.hpp"
#include "core/cursor.hpp"

using namespace vesperlark::core;
namespace fs = std::filesystem;

namespace {

// x grows by dx per sample, whatever the gap between times, so with the defaults the sample at
// index i has x near i * 0.1. y stays at 0.5.
std::vector<CursorSample> line_of(std::initializer_list<double> times, float x0 = 0, float dx = 0.1f) {
    std::vector<CursorSample> out;
    float x = x0;
    for (double t : times) {
        out.push_back({t, x, 0.5f});
        x += dx;
    }
    return out;
}

}  // namespace

TEST(Pointer, PositionAtATime) {
    const std::vector<CursorSample> two{{0, 0.1f, 0.1f}, {1, 0.3f, 0.5f}};
    struct Case {
        std::vector<CursorSample> samples;
        double t;
        std::optional<Point> at;
    };
    // Halfway between the two samples x is 0.1 + 0.5 * 0.2 = 0.2 and y is 0.1 + 0.5 * 0.4 = 0.3.
    // Before the first sample and after the last the position is held, not extrapolated, so a
    // single sample answers for every time.
    const Case cases[] = {
        {two, 0.5, Point{0.2f, 0.3f}},
        {two, -1, Point{0.1f, 0.1f}},
        {two, 0, Point{0.1f, 0.1f}},
        {two, 1, Point{0.3f, 0.5f}},
        {two, 5, Point{0.3f, 0.5f}},
        {{{2, 0.7f, 0.8f}}, -4, Point{0.7f, 0.8f}},
        {{{2, 0.7f, 0.8f}}, 9, Point{0.7f, 0.8f}},
        {{}, 1, std::nullopt},
        // Two samples at the same time: a lookup there takes the later one as the one before.
        {{{0, 0, 0}, {1, 0.2f, 0.2f}, {1, 0.6f, 0.6f}, {2, 0.8f, 0.8f}}, 1, Point{0.6f, 0.6f}},
        {{{0, 0, 0}, {1, 0.2f, 0.2f}, {1, 0.6f, 0.6f}, {2, 0.8f, 0.8f}}, 1.5, Point{0.7f, 0.7f}},
    };
    for (const Case& c : cases) {
        auto p = sample_at(c.samples, c.t);
        ASSERT_EQ(p.has_value(), c.at.has_value()) << c.t;
        // With no samples there is no point to compare, so the rest of the loop is only for cases
        // that have one.
        if (!p) continue;
        EXPECT_FLOAT_EQ(p->x, c.at->x) << c.t;
        EXPECT_FLOAT_EQ(p->y, c.at->y) << c.t;
        EventLog log{c.samples, {}};
        // The log's own lookup has to agree exactly with the free function, hence no float
        // tolerance here.
        EXPECT_EQ(log.cursor_at(c.t), p);
    }
}

TEST(Pointer, SmoothedPath) {
    const auto five = line_of({0, 0.05, 0.1, 0.15, 0.2});
    // The second argument is the reach to each side, not the full width: 0.1 gives a window 0.2 s
    // wide.
    auto smooth = smoothed_cursor_path(five, 0.1);
    ASSERT_EQ(smooth.size(), 5u);
    // The end samples are exempt from averaging. The window around the first would hold x = 0, 0.1
    // and 0.2 and pull it to 0.1, so the path would no longer start where the pointer did.
    EXPECT_EQ(smooth.front(), five.front());
    EXPECT_EQ(smooth.back(), five.back());
    // The window [0, 0.2] around 0.1 holds all five samples, both ends included.
    EXPECT_FLOAT_EQ(smooth[2].x, (0.0f + 0.1f + 0.2f + 0.3f + 0.4f) / 5);
    // Only the position is averaged; the sample keeps its own time, compared exactly.
    EXPECT_EQ(smooth[2].t, 0.1);
    // Around 0.05 the window [-0.05, 0.15] holds the first four.
    EXPECT_FLOAT_EQ(smooth[1].x, (0.0f + 0.1f + 0.2f + 0.3f) / 4);

    struct Case {
        const char* what;
        double w;
    };
    // A zero window, and windows only a damaged style holds, leave the path as it is.
    const Case raw[] = {{"zero", 0}, {"negative", -0.5}, {"NaN", std::numeric_limits<double>::quiet_NaN()}};
    // Compared exactly, so a sample alone in its window must come back without any rounding
    // change.
    for (const Case& c : raw) EXPECT_EQ(smoothed_cursor_path(five, c.w), five) << c.what;
    EXPECT_TRUE(smoothed_cursor_path({}, 0.1).empty());
    EXPECT_EQ(smoothed_cursor_path(line_of({3}), 0.1), line_of({3}));

    // With w = 0 samples that share a time average each other.
    auto same = smoothed_cursor_path({{0, 0, 0}, {1, 0.2f, 0.5f}, {1, 0.4f, 0.5f}, {2, 1, 1}}, 0);
    // Both samples at t = 1 lie in each other's zero-width window: (0.2 + 0.4) / 2 = 0.3. A zero
    // window is therefore not the same as returning the input.
    EXPECT_FLOAT_EQ(same[1].x, 0.3f);
    EXPECT_FLOAT_EQ(same[2].x, 0.3f);
    // An infinite window averages everything.
    auto all = smoothed_cursor_path(five, std::numeric_limits<double>::infinity());
    EXPECT_FLOAT_EQ(all[1].x, 0.2f);

    // Samples out of time order (a damaged file) stay inside the window: no read past the end.
    auto jumbled = smoothed_cursor_path({{5, 0.1f, 0.1f}, {0, 0.2f, 0.2f}, {9, 0.3f, 0.3f}, {1, 0.4f, 0.4f}, {2, 0, 0}},
                                        0.5);
    // Only the count and finiteness are checked, since an average over unordered times has no
    // meaningful value to expect.
    ASSERT_EQ(jumbled.size(), 5u);
    for (const auto& s : jumbled) EXPECT_TRUE(std::isfinite(s.x) && std::isfinite(s.y));
}

TEST(Pointer, MoveTimes) {
    struct Case {
        const char* what;
        std::vector<CursorSample> samples;
        std::vector<Click> clicks;
        std::vector<double> moves;
    };
    // In the first case 0.0015 from the start is too little, but 0.0025 at t = 3 counts, because
    // distance is measured from the last counted position and not from the previous sample. In the
    // third, 0.0115 is only 0.0015 from the 0.01 counted at t = 1, so t = 2 is left out; measured
    // from the start it would count. Click times are merged in ascending order even when the
    // clicks are not, and 0 leads the list even if the first sample is later.
    const Case cases[] = {
        {"slow drift counts once it adds up",
         {{1, 0.5f, 0.5f}, {2, 0.5015f, 0.5f}, {3, 0.5025f, 0.5f}},
         {},
         {0, 3}},
        {"no samples: 0 and the clicks", {}, {{4, 0, 0, Button::Left}, {2, 0, 0, Button::Right}}, {0, 2, 4}},
        {"the reference moves with each move",
         {{0.5, 0, 0}, {1, 0.01f, 0}, {2, 0.0115f, 0}, {3, 0.02f, 0}},
         {{1.5, 0, 0, Button::Left}},
         {0, 1, 1.5, 3}},
        {"a pointer that never moves", {{0, 0.3f, 0.3f}, {5, 0.3f, 0.3f}}, {}, {0}},
    };
    for (const Case& c : cases) EXPECT_EQ(cursor_move_times(c.samples, c.clicks), c.moves) << c.what;
}

TEST(Pointer, IdleOpacity) {
    const std::vector<double> moves{0, 10};
    struct Case {
        double t;
        float alpha;
    };
    // The pointer stays opaque for 1.5 s after a move, then fades over 0.3 s: at 1.65 half the
    // fade is done, so 0.5. It also fades in over the 0.3 s before the next move, so 9.85 gives
    // 0.5 and it is opaque at 10 exactly. A time before the first move shows it fully.
    const Case cases[] = {{0, 1},    {1.5, 1},  {1.65, 0.5}, {1.8, 0}, {5, 0}, {9.7, 0},
                          {9.85, 0.5}, {10, 1}, {11.5, 1},   {11.8, 0}, {-1, 1}};
    for (const Case& c : cases) EXPECT_NEAR(idle_cursor_alpha(moves, c.t), c.alpha, 1e-6) << c.t;
    // A pointer that never moves shows for the first 1.5 s.
    EXPECT_EQ(idle_cursor_alpha({0}, 1), 1.0f);
    // No later move exists to fade in for, so it stays hidden.
    EXPECT_EQ(idle_cursor_alpha({0}, 3), 0.0f);
}

TEST(Pointer, ActiveClick) {
    const std::vector<Click> clicks{{1.0, 0.1f, 0.1f, Button::Left}, {1.2, 0.2f, 0.2f, Button::Right}, {3, 0.3f, 0.3f, Button::Left}};
    struct Case {
        double t;
        std::optional<double> click;
    };
    // A click is active from its own time, included, to 0.5 s later, excluded: the one at 1.2
    // still holds at 1.69 and is gone at 1.7. At 1.3 the clicks at 1.0 and 1.2 are both within
    // their half second, and the later one wins.
    const Case cases[] = {{0.5, std::nullopt}, {1.0, 1.0}, {1.1, 1.0}, {1.3, 1.2}, {1.69, 1.2},
                          {1.7, std::nullopt}, {3.49, 3}, {3.5, std::nullopt}, {10, std::nullopt}};
    for (const Case& c : cases) {
        auto got = active_click(clicks, c.t);
        ASSERT_EQ(got.has_value(), c.click.has_value()) << c.t;
        if (got) {
            EXPECT_EQ(got->t, *c.click) << c.t;
        }
    }
    EXPECT_FALSE(active_click({}, 1).has_value());
}

TEST(EventsFile, Reading) {
    struct Case {
        const char* text;
        const char* error;  // nullptr: reads
    };
    // The accepted forms cover objects and plain arrays for each struct, keys in either order,
    // unknown keys, and a button as a string or a one-key object. Columns count from 1. A missing
    // field shows only once the object closes, so `clicks` is reported at column 14, the final
    // brace.
    const Case cases[] = {
        {R"({"cursor": [{"t": 0, "x": 0.1, "y": 0.2}], "clicks": [{"t": 1, "x": 0.5, "y": 0.5, "button": "Left"}]})",
         nullptr},
        {R"({"clicks": [[1, 0.5, 0.5, {"Right": null}]], "cursor": [[0, 0.1, 0.2]], "other": [1, {"a": 2}]})", nullptr},
        {R"([[[0, 0.1, 0.2]], []])", nullptr},
        {R"({"cursor": [], "clicks": []}   )", nullptr},
        {R"({"cursor": [], "clicks": [{"t": 1, "x": 0.5, "y": 0.5}]})", "missing field `button` at line 1 column 54"},
        {R"({"cursor": [], "clicks": [{"t": 1, "x": 0.5, "y": 0.5, "button": "Middle"}]})",
         "unknown variant `Middle`, expected `Left` or `Right` at line 1 column 73"},
        {R"({"cursor": [{"t": null, "x": 0, "y": 0}], "clicks": []})",
         "invalid type: null, expected f64 at line 1 column 22"},
        {R"({"cursor": [{"t": "0", "x": 0, "y": 0}], "clicks": []})",
         "invalid type: string \"0\", expected f64 at line 1 column 21"},
        {R"({"cursor": [{"t": 0, "t": 1, "x": 0, "y": 0}], "clicks": []})", "duplicate field `t` at line 1 column 24"},
        {R"({"cursor": [[0, 0.1]], "clicks": []})",
         "invalid length 2, expected struct CursorSample with 3 elements at line 1 column 20"},
        {R"({"cursor": [], "clicks": [[1, 0, 0, "Left", 5]]})",
         "invalid length 5, expected struct Click with 4 elements at line 1 column 45"},
        {R"([[], [], []])", "invalid length 3, expected struct EventLog with 2 elements at line 1 column 10"},
        {R"({"cursor": []})", "missing field `clicks` at line 1 column 14"},
        {R"({"cursor": [], "clicks": []} x)", "trailing characters at line 1 column 30"},
        {R"({"cursor": {}, "clicks": []})", "invalid type: map, expected a sequence at line 1 column 12"},
    };
    for (const Case& c : cases) {
        auto log = parse_events(c.text);
        if (!c.error) {
            ASSERT_TRUE(log.has_value()) << c.text << ": " << log.error().message;
            continue;
        }
        // Stops the test here if the text was read, since error() may only be asked of a failed
        // result.
        ASSERT_FALSE(log.has_value()) << c.text;
        EXPECT_EQ(log.error().message, c.error) << c.text;
    }
    // Index 1 is the array form with its keys swapped; moving that row in the table breaks this
    // check.
    auto two = parse_events(cases[1].text);
    EXPECT_EQ(*two, (EventLog{{{0, 0.1f, 0.2f}}, {{1, 0.5f, 0.5f, Button::Right}}}));
}

TEST(EventsFile, MissingOrDamagedGivesAnEmptyLog) {
    fs::path dir = fresh_temp_dir("events_files");
    EXPECT_EQ(load_events(dir / "events.json"), EventLog{});
    // The click has no button. The valid cursor sample is dropped with it: a log is taken whole or
    // not at all.
    ASSERT_TRUE(base::write_file(dir / "events.json",
                                 R"({"cursor": [{"t": 0, "x": 0, "y": 0}], "clicks": [{"t": 1, "x": 0, "y": 0}]})"));
    EXPECT_EQ(load_events(dir / "events.json"), EventLog{});
    // y = 1.5 comes back as written, so reading does not clamp positions to 0..1.
    ASSERT_TRUE(base::write_file(dir / "events.json", R"({"cursor": [{"t": 0, "x": 0.25, "y": 1.5}], "clicks": []})"));
    EXPECT_EQ(load_events(dir / "events.json"), (EventLog{{{0, 0.25f, 1.5f}}, {}}));
    EXPECT_EQ(load_events(dir), EventLog{});  // a folder, not a file
}
