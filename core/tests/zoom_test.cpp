/*
 * Pins how masks and zooms are fitted into a recording and its picture, and which part of the
 * picture is shown at a given time. Times are in seconds; positions and sizes are fractions of the
 * picture from 0 to 1. The setters correct input that is out of range, while insertion refuses a
 * zoom that starts inside another or is left too short. Since the setters and insertion change
 * their argument in place, the table rows that use them start from a new mask or list.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/zoom.hpp"

using namespace vesperlark::core;

TEST(Masks, TimesStayInsideTheRecording) {
    struct Case {
        double duration;
        double start;
        double end;
        double want_start;
        double want_end;
    };
    // A mask lasts at least 0.1 s. Near the end the start gives way: 9.95 to 9.97 in a 10 s
    // recording becomes 9.9 to 10. An end before the start is moved instead: 4 to 3 becomes 4 to
    // 4.1. A recording of 0.05 s cannot hold the minimum, so the mask covers it whole.
    const Case cases[] = {
        {10, 9.95, 9.97, 9.9, 10}, {10, -3, 2, 0, 2},      {10, 4, 4, 4, 4.1},  {10, 4, 3, 4, 4.1},
        {10, 2, 50, 2, 10},        {0.05, 3, 7, 0, 0.05},  {0.05, -1, -2, 0, 0.05},
    };
    for (const Case& c : cases) {
        Mask m;
        set_mask_times(m, c.start, c.end, c.duration);
        EXPECT_NEAR(m.start, c.want_start, 1e-12) << c.start << " " << c.end;
        EXPECT_NEAR(m.end, c.want_end, 1e-12) << c.start << " " << c.end;
    }
}

TEST(Masks, RectangleStaysInsideThePicture) {
    struct Case {
        Rect in;
        Rect out;
    };
    // Size is settled before position. In the first row the width 0.3 is kept and x moves from 0.9
    // to 1 - 0.3 = 0.7, while the height 0.001 grows to the minimum 0.005. A size of 5 is cut to
    // 1, which leaves 0 as the one possible position.
    const Case cases[] = {
        {{0.9f, -0.2f, 0.3f, 0.001f}, {0.7f, 0.0f, 0.3f, 0.005f}},
        {{0.1f, 0.2f, 0.3f, 0.4f}, {0.1f, 0.2f, 0.3f, 0.4f}},
        {{-1, 2, 5, 5}, {0, 0, 1, 1}},
        {{0.999f, 0.999f, 0, 0}, {0.995f, 0.995f, 0.005f, 0.005f}},
    };
    for (const Case& c : cases) {
        Mask m;
        set_mask_rect(m, c.in.x, c.in.y, c.in.w, c.in.h);
        EXPECT_FLOAT_EQ(m.x, c.out.x);
        EXPECT_FLOAT_EQ(m.y, c.out.y);
        EXPECT_FLOAT_EQ(m.w, c.out.w);
        EXPECT_FLOAT_EQ(m.h, c.out.h);
    }
    // create must apply the same limits as the two setters: the end 11.5 drops to the duration 10,
    // and x moves to 1 - 0.25 = 0.75.
    Mask made = Mask::create(8.5, 11.5, {0.9f, 0.5f, 0.25f, 0.08f}, Cover::Blur, 10);
    EXPECT_EQ(made.start, 8.5);
    EXPECT_EQ(made.end, 10);
    EXPECT_FLOAT_EQ(made.x, 0.75f);
    EXPECT_FLOAT_EQ(made.y, 0.5f);
    EXPECT_EQ(made.cover, Cover::Blur);
}

TEST(Zooms, MovingBetweenNeighbours) {
    struct Case {
        size_t index;
        double start;
        double end;
        double want_start;
        double want_end;
    };
    // The zoom at the index must stay between its neighbours and last at least 0.3 s. With zooms
    // at 0 to 2 and 5 to 8, moving the second to 1 to 3 stops at the first one's end and gives 2
    // to 3. Moving the first to 4.9 to 9 gives 4.7 to 5, the latest 0.3 s before the second.
    const Case cases[] = {
        {1, 1, 3, 2, 3},     {0, 4.9, 9, 4.7, 5},  {1, 9.9, 12, 9.7, 10}, {0, -1, 0.1, 0, 0.3},
        {1, 6, 5, 6, 6.3},   {0, 1, 1.5, 1, 1.5},
    };
    for (const Case& c : cases) {
        std::vector<Zoom> zooms{{0, 2, 1.8f, 0.5f, 0.5f}, {5, 8, 1.8f, 0.5f, 0.5f}};
        set_zoom_times(zooms, c.index, c.start, c.end, 10);
        EXPECT_NEAR(zooms[c.index].start, c.want_start, 1e-12) << c.index << " " << c.start;
        EXPECT_NEAR(zooms[c.index].end, c.want_end, 1e-12) << c.index << " " << c.start;
    }
    // A gap narrower than 0.3 s is filled whole.
    std::vector<Zoom> tight{{0, 2, 2, 0.5f, 0.5f}, {2.1, 2.15, 2, 0.5f, 0.5f}, {2.2, 6, 2, 0.5f, 0.5f}};
    // The gap runs from 2 to 2.2, and the requested time lies wholly outside it. The neighbours
    // stay where they are, so the minimum length yields to the gap.
    set_zoom_times(tight, 1, 3.5, 3.6, 10);
    EXPECT_EQ(tight[1].start, 2);
    EXPECT_EQ(tight[1].end, 2.2);
    // An index past the list changes nothing.
    auto before = tight;
    // The valid indexes here are 0 to 2, so 3 is the first one past the list.
    set_zoom_times(tight, 3, 0, 1, 10);
    EXPECT_EQ(tight, before);
}

TEST(Zooms, Insertion) {
    struct Case {
        const char* what;
        Zoom zoom;
        bool inserted;
        size_t position;
        double end;
    };
    const std::vector<Zoom> list{{0, 2, 1.8f, 0.5f, 0.5f}, {3.5, 6, 1.8f, 0.5f, 0.5f}};
    // The position is counted even when the zoom is refused: it comes after every zoom that starts
    // at or before the new one. So a start of 3.5 gives position 2, and the zoom is then refused
    // because it starts inside 3.5 to 6. A zoom at 3.3 is cut at 3.5, which leaves 0.2 s, under
    // the minimum. The end column has no meaning in refused rows.
    const Case cases[] = {
        {"shortened to the next start", {2, 4, 2, 0.1f, 0.2f}, true, 1, 3.5},
        {"starts inside the first", {1, 4, 2, 0.5f, 0.5f}, false, 1, 0},
        {"shortened under 0.3 s", {3.3, 4, 2, 0.5f, 0.5f}, false, 1, 0},
        {"after the last", {6, 9, 2, 0.5f, 0.5f}, true, 2, 9},
        {"same start goes after", {3.5, 9, 2, 0.5f, 0.5f}, false, 2, 0},
        {"before the first", {-1, 0, 2, 0.5f, 0.5f}, true, 0, 0},
        {"too short at the end", {6, 6.2, 2, 0.5f, 0.5f}, false, 2, 0},
    };
    for (const Case& c : cases) {
        std::vector<Zoom> zooms = list;
        auto [inserted, position] = insert_zoom(zooms, c.zoom);
        EXPECT_EQ(inserted, c.inserted) << c.what;
        EXPECT_EQ(position, c.position) << c.what;
        if (c.inserted) {
            ASSERT_EQ(zooms.size(), 3u) << c.what;
            EXPECT_EQ(zooms[position].end, c.end) << c.what;
            EXPECT_EQ(zooms[position].scale, c.zoom.scale) << c.what;
        } else {
            // A refusal must leave no trace, not even a shortened or moved neighbour.
            EXPECT_EQ(zooms, list) << c.what;
        }
    }
    // 1.3 - 1.0 is 0.3 (and a little more) in double precision: accepted.
    std::vector<Zoom> empty;
    EXPECT_EQ(insert_zoom(empty, {1.0, 1.3, 2, 0.5f, 0.5f}), (std::pair<bool, size_t>{true, 0}));
}

TEST(Zooms, Suggestions) {
    struct Case {
        const char* what;
        std::vector<Click> clicks;
        double duration;
        std::vector<Zoom> zooms;
    };
    // The calls below use 0.8 s before a click and 1.5 s after it. Clicks at 1 and 2 therefore
    // give 0.2 to 3.5, centred on the mean of their positions, (0.3, 0.4); a right click counts
    // like a left one. Both ends are cut to the recording, and a click at 10.8 would start its
    // zoom at 10, where nothing is left.
    const Case cases[] = {
        {"two clicks join", {{1.0, 0.2f, 0.2f, Button::Left}, {2.0, 0.4f, 0.6f, Button::Right}}, 10,
         {{0.2, 3.5, 1.8f, 0.3f, 0.4f}}},
        {"a click near the start", {{0.3, 0.5f, 0.5f, Button::Left}}, 10, {{0, 1.8, 1.8f, 0.5f, 0.5f}}},
        {"a short recording", {{1.0, 0.5f, 0.5f, Button::Left}}, 1.2, {{0.2, 1.2, 1.8f, 0.5f, 0.5f}}},
        {"a click past the end", {{10.8, 0.5f, 0.5f, Button::Left}}, 10, {}},
        {"clicks far apart", {{1, 0.1f, 0.1f, Button::Left}, {5, 0.9f, 0.9f, Button::Left}}, 10,
         {{0.2, 2.5, 1.8f, 0.1f, 0.1f}, {4.2, 6.5, 1.8f, 0.9f, 0.9f}}},
    };
    for (const Case& c : cases) {
        auto zooms = suggest_zooms(c.clicks, c.duration, 0.8, 1.5, 1.0, 1.8f);
        // The loop below indexes both lists by the same i, so their sizes must match first.
        ASSERT_EQ(zooms.size(), c.zooms.size()) << c.what;
        for (size_t i = 0; i < zooms.size(); ++i) {
            EXPECT_NEAR(zooms[i].start, c.zooms[i].start, 1e-12) << c.what;
            EXPECT_NEAR(zooms[i].end, c.zooms[i].end, 1e-12) << c.what;
            EXPECT_FLOAT_EQ(zooms[i].x, c.zooms[i].x) << c.what;
            EXPECT_FLOAT_EQ(zooms[i].y, c.zooms[i].y) << c.what;
        }
    }
}

TEST(Zooms, VisibleRectangle) {
    struct Case {
        const char* what;
        std::vector<Zoom> zooms;
        double t;
        Rect rect;
    };
    const std::vector<Zoom> one{{2, 6, 2, 0.9f, 0.5f}};
    // At 4 s the scale is 2, so the rectangle is 0.5 wide. Centred on x = 0.9 it would start at
    // 0.65 and stick out, so x is held at 0.5; y is 0.5 - 0.25 = 0.25. A zoom includes its start
    // and excludes its end, which is why the seam at 2 belongs to the second zoom, still at scale
    // 1.
    const Case cases[] = {
        {"outside every zoom", one, 1, {0, 0, 1, 1}},
        {"at the very start", one, 2, {0, 0, 1, 1}},
        {"halfway through, focus clamped", one, 4, {0.5f, 0.25f, 0.5f, 0.5f}},
        {"exactly at the end is outside", one, 6, {0, 0, 1, 1}},
        {"first matching zoom wins", {{0, 4, 2, 0.5f, 0.5f}, {1, 5, 4, 0.5f, 0.5f}}, 2, {0.25f, 0.25f, 0.5f, 0.5f}},
        {"scale 1 shows everything", {{0, 4, 1, 0.2f, 0.2f}}, 2, {0, 0, 1, 1}},
        {"a seam returns to the whole picture", {{0, 2, 2, 0.5f, 0.5f}, {2, 4, 2, 0.5f, 0.5f}}, 2, {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        Rect r = zoom_rect_at(c.zooms, c.t);
        EXPECT_FLOAT_EQ(r.x, c.rect.x) << c.what;
        EXPECT_FLOAT_EQ(r.y, c.rect.y) << c.what;
        EXPECT_FLOAT_EQ(r.w, c.rect.w) << c.what;
        EXPECT_FLOAT_EQ(r.h, c.rect.h) << c.what;
    }
    // Easing: a quarter of the way into the ramp the smootherstep value is 0.103515625.
    Rect eased = zoom_rect_at(one, 2.15);
    // The easing applies to the scale, not to the width: the scale has gone 0.103515625 of the way
    // from 1 to 2, and the width is its inverse. The 0.15 s elapsed is a quarter of a 0.6 s ramp.
    EXPECT_FLOAT_EQ(eased.w, 1.0f / (1.0f + 0.103515625f));
}

// Scales that no writer produces, read from a hand-edited file: the rectangle stays a valid
// part of the picture at every moment of the zoom.
TEST(Zooms, ScalesOutsideTheirRange) {
    const float cases[] = {0.5f, 0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 1e30f};
    for (float scale : cases) {
        std::vector<Zoom> zooms{{0, 3, scale, 0.8f, 0.1f}};
        // The steps pass through the ramp in, the middle and the ramp out. The focus (0.8, 0.1) is
        // off centre, so the rectangle also has to be held inside the right and top edges.
        for (double t = 0; t < 3; t += 0.05) {
            Rect r = zoom_rect_at(zooms, t);
            ASSERT_TRUE(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.w)) << scale << " " << t;
            EXPECT_GE(r.x, 0.0f) << scale;
            EXPECT_GE(r.y, 0.0f) << scale;
            // The inverse of an infinite scale is 0, so this fails unless the scale is limited
            // before it is inverted.
            EXPECT_GT(r.w, 0.0f) << scale;
            EXPECT_LE(r.w, 1.0f) << scale;
            EXPECT_LE(r.x + r.w, 1.0f + 1e-6f) << scale;
            EXPECT_LE(r.y + r.h, 1.0f + 1e-6f) << scale;
            // Written as a negation so that NaN, which compares false with everything, falls in
            // with the scales of 1 or less. For those the whole picture is expected exactly,
            // without a tolerance.
            if (!(scale > 1)) {
                EXPECT_EQ(r, (Rect{0, 0, 1, 1})) << scale;
            }
        }
    }
}
