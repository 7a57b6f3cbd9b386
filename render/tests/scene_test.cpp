/*
 * Checks the geometry of a frame without drawing any: its size, where the recording lies in it,
 * what the camera shows, and where the pointer and the click ring go. A project and its events are
 * made into a Scene, which is then asked for the layout at single times or sampled into a track.
 * Expected values come from hand-worked numbers or from the core functions that the scene builds
 * on. The track tests compare each sample with the layout at the same time, so the two ways must
 * agree to the last bit.
 */
#include "render/scene.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/cursor.hpp"
#include "core/time_map.hpp"
#include "core/zoom.hpp"

namespace vesperlark::render {
namespace {

using core::Aspect;

// A project of the given recording size with no zooms, no cuts and the default style.
core::Project project_of(double duration, uint32_t width, uint32_t height) {
    core::Project p;
    p.duration = duration;
    p.width = width;
    p.height = height;
    return p;
}

core::Click click(double t, float x, float y) { return core::Click{t, x, y, core::Button::Left}; }

// The default tolerance suits camera rectangles in fractions of the picture. Callers that compare
// pixels pass a wider one.
void expect_rect(const Rect& got, const Rect& want, float tolerance = 1e-5f) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.w, want.w, tolerance);
    EXPECT_NEAR(got.h, want.h, tolerance);
}

// The size asked for is that of the longer side, and the shorter one follows from the shape. Both
// come out even and at least 2: a size of 1 would be 0 once made even, so it is raised.
TEST(OutputSize, Table) {
    struct Case {
        Aspect aspect;
        uint32_t rw, rh, size;
        uint32_t w, h;
    };
    // The largest value is odd, so making it even must go down; going up would wrap to 0.
    const uint32_t most = std::numeric_limits<uint32_t>::max();
    const Case cases[] = {
        {Aspect::Source, 1280, 720, 1920, 1920, 1080},
        {Aspect::Source, 720, 1280, 1920, 1080, 1920},
        {Aspect::Source, 1366, 768, 1920, 1920, 1078},  // 1079.47 rounds to 1079, then made even
        {Aspect::Source, 1920, 0, 1921, 1920, 2},       // infinite ratio
        {Aspect::Source, 0, 1080, 1920, 2, 1920},       // ratio 0
        {Aspect::Source, 0, 0, 1920, 2, 1920},          // not a number: the portrait branch
        {Aspect::Landscape16x9, 1280, 720, 1920, 1920, 1080},
        {Aspect::Portrait9x16, 1280, 720, 1920, 1080, 1920},
        {Aspect::Square, 1280, 720, 1920, 1920, 1920},
        {Aspect::Landscape16x9, 1280, 720, 1000, 1000, 562},  // 562.5 rounds away from zero to 563
        {Aspect::Portrait9x16, 1280, 720, 1000, 562, 1000},
        {Aspect::Source, 1280, 720, 1, 2, 2},
        {Aspect::Landscape16x9, 1280, 720, 1, 2, 2},
        {Aspect::Portrait9x16, 1280, 720, 1, 2, 2},
        {Aspect::Square, 1280, 720, 1, 2, 2},
        {Aspect::Square, 1280, 720, 0, 2, 2},
        {Aspect::Square, 1280, 720, most, most - 1, most - 1},  // saturates, then made even
    };
    for (const Case& c : cases) {
        core::Project p = project_of(10, c.rw, c.rh);
        p.style.aspect = c.aspect;
        EXPECT_EQ(output_size(p, c.size), std::make_pair(c.w, c.h))
            << int(c.aspect) << " " << c.rw << "x" << c.rh << " @" << c.size;
    }
    core::Project p = project_of(10, 1280, 720);
    // The form that takes a scene must agree with the one that takes a project.
    EXPECT_EQ(output_size(Scene::create(p, {}), 1920), output_size(p, 1920));
}

// The padding is a part of the frame's shorter side, taken off all round, and the recording is
// fitted into what is left and centred. For 1920 × 1080 that is 0.06 × 1080 = 64.8, leaving a
// height of 950.4; the width is 950.4 × 16 / 9 = 1689.6 and the left edge (1920 − 1689.6) / 2 =
// 115.2.
TEST(CameraAt, ContentBox) {
    struct Case {
        float padding;
        uint32_t rw, rh, w, h;
        Rect box;
    };
    const Case cases[] = {
        // No padding and the recording's own shape: the whole frame.
        {0, 1280, 720, 1920, 1080, {0, 0, 1920, 1080}},
        {0, 720, 1280, 1080, 1920, {0, 0, 1080, 1920}},
        // The default padding: 0.06 of the shorter side; wider area, so the height decides.
        {0.06f, 1280, 720, 1920, 1080, {115.2f, 64.8f, 1689.6f, 950.4f}},
        // A landscape recording in a portrait frame: the width decides, centred vertically.
        {0.06f, 1280, 720, 1080, 1920, {64.8f, 692.7f, 950.4f, 534.6f}},
        {0.1f, 1000, 1000, 400, 200, {120, 20, 160, 160}},
    };
    for (const Case& c : cases) {
        core::Project p = project_of(10, c.rw, c.rh);
        p.style.padding = c.padding;
        const FrameLayout l = camera_at(Scene::create(p, {}), 0, c.w, c.h);
        // The box is in pixels, hence a tolerance of a thousandth of one.
        expect_rect(l.content, c.box, 1e-3f);
        EXPECT_EQ(l.width, c.w);
        EXPECT_EQ(l.height, c.h);
    }
}

// With a shorter side of 1080 the shadow lies 12.96 pixels down with a sigma of 21.6, and the
// corners have a radius of 16.2. Turning the frame upright leaves the shorter side at 1080, so a
// radius of 0.5 gives 540.
TEST(CameraAt, ShadowAndRadiusFollowTheShorterSide) {
    core::Project p = project_of(10, 1280, 720);
    FrameLayout l = camera_at(Scene::create(p, {}), 0, 1920, 1080);
    ASSERT_TRUE(l.shadow);
    EXPECT_FLOAT_EQ(l.shadow->dy, 0.012f * 1080);
    EXPECT_FLOAT_EQ(l.shadow->sigma, 0.02f * 1080);
    EXPECT_FLOAT_EQ(l.shadow->alpha, 0.45f);
    EXPECT_FLOAT_EQ(l.radius, 0.015f * 1080);
    p.style.shadow = false;
    p.style.radius = 0.5f;
    l = camera_at(Scene::create(p, {}), 0, 1080, 1920);
    EXPECT_FALSE(l.shadow);
    EXPECT_FLOAT_EQ(l.radius, 540);
}

TEST(SceneCreate, SortsClicksAndFindsTheJoins) {
    core::Project p = project_of(10, 1280, 720);
    p.removed = {{2, 3}, {6, 7}};
    core::EventLog log;
    log.cursor = {{0, 0.5f, 0.5f}, {1, 0.6f, 0.5f}, {2, 0.6f, 0.5f}};
    // Out of order on purpose, with two clicks at 4 s whose positions tell them apart.
    log.clicks = {click(4, 0.1f, 0.1f), click(1, 0.2f, 0.2f), click(4, 0.3f, 0.3f), click(0.5, 0.4f, 0.4f)};
    const Scene s = Scene::create(p, log);
    ASSERT_EQ(s.clicks.size(), 4u);
    EXPECT_EQ(s.clicks[0], click(0.5, 0.4f, 0.4f));
    EXPECT_EQ(s.clicks[1], click(1, 0.2f, 0.2f));
    EXPECT_EQ(s.clicks[2], click(4, 0.1f, 0.1f));  // equal times keep their order
    EXPECT_EQ(s.clicks[3], click(4, 0.3f, 0.3f));
    // A join pairs the time where one kept stretch ends with the time where the next begins.
    EXPECT_EQ(s.joins, (std::vector<std::pair<double, double>>{{2, 3}, {6, 7}}));
    EXPECT_EQ(s.path, core::smoothed_cursor_path(log.cursor, p.style.cursor_smoothing));
    // The times of movement come from the recorded samples, not from the smoothed path, and from
    // the clicks once sorted.
    EXPECT_EQ(s.activity, core::cursor_move_times(log.cursor, s.clicks));
    EXPECT_EQ(s.project, p);
}

// Each neighbouring pair of kept stretches gives one join, so three stretches give two, and one or
// none gives no join. The outer ends of the recording aren't joins.
TEST(CutJoins, Table) {
    using Joins = std::vector<std::pair<double, double>>;
    struct Case {
        std::vector<core::Range> kept;
        Joins joins;
    };
    const Case cases[] = {
        {{}, {}},
        {{{0, 10}}, {}},
        {{{0, 2}, {5, 10}}, {{2, 5}}},
        {{{0, 1}, {2, 3}, {4, 5}}, {{1, 2}, {3, 4}}},
    };
    for (const Case& c : cases) EXPECT_EQ(cut_joins(c.kept), c.joins);
}

TEST(CameraAt, GlidesAcrossACut) {
    // A zoom runs into a cut; after the cut there is none, so the camera glides out to the whole
    // picture over 0.3 s instead of jumping.
    core::Project p = project_of(10, 1000, 1000);
    // Scale 2 shows half the picture each way. Centred on (0.75, 0.5) that is x 0.5 to 1 and y
    // 0.25 to 0.75.
    p.zooms = {core::Zoom{1, 6, 2, 0.75f, 0.5f}};
    p.removed = {{4, 8}};
    const Scene s = Scene::create(p, {});
    // Just before the cut, since the glide starts from the last view that was shown. The zoom
    // itself would have gone on until 6 s, inside the removed part.
    const Rect before = core::zoom_rect_at(p.zooms, 4 - 0.000001);
    expect_rect(before, {0.5f, 0.25f, 0.5f, 0.5f});
    struct Case {
        double t;
        Rect camera;
    };
    // Halfway, each number is the mean of both views: x = (0.5 + 0) / 2 = 0.25 and w = (0.5 + 1) /
    // 2 = 0.75.
    const Case cases[] = {
        {3.9, before},
        {8.0, before},                          // e = 0 at the join
        {8.15, {0.25f, 0.125f, 0.75f, 0.75f}},  // e = 0.5: exactly halfway
        {8.3, {0, 0, 1, 1}},                    // the glide is over
        {9.0, {0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        expect_rect(camera_at(s, c.t, 800, 800).camera, c.camera);
    }
}

TEST(CameraAt, EarlierJoinWinsWhileBothGlide) {
    // Kept (0, 2), (3, 3.1), (3.2, 10): joins (2, 3) and (3.1, 3.2), 0.2 s apart. A zoom holds
    // just before 2 and is over just before 3.1.
    core::Project p = project_of(10, 1000, 1000);
    p.zooms = {core::Zoom{0.5, 2.5, 2, 0.3f, 0.3f}};
    p.removed = {{2, 3}, {3.1, 3.2}};
    const Scene s = Scene::create(p, {});
    // The first glide runs from 3 to 3.3 s and the second from 3.2 to 3.5 s, so both cover this
    // time.
    const double t = 3.25;
    const double u = (t - 3) / 0.3;
    // The easing curve, flat at both ends so that the camera starts and stops without a jerk. Here
    // u = 0.833 gives e of about 0.965.
    const float e = static_cast<float>(u * u * u * (u * (6 * u - 15) + 10));
    const Rect from = core::zoom_rect_at(p.zooms, 2 - 0.000001);
    const Rect expected{from.x + e * (0 - from.x), from.y + e * (0 - from.y), from.w + e * (1 - from.w),
                        from.h + e * (1 - from.h)};
    expect_rect(camera_at(s, t, 800, 800).camera, expected);
    // Tells the two joins apart. The glide from the first leaves a width of about 0.98; from the
    // second it would start at the whole picture and the width would be 1.
    EXPECT_LT(camera_at(s, t, 800, 800).camera.w, 0.99f);
}

TEST(CameraAt, NoCutsNoGlide) {
    core::Project p = project_of(10, 1000, 1000);
    p.zooms = {core::Zoom{2, 5, 3, 0.2f, 0.8f}};
    const Scene s = Scene::create(p, {});
    EXPECT_TRUE(s.joins.empty());
    // Times before, during, at the end of and after the zoom. Without cuts the camera must equal
    // the zoom's rectangle exactly, with no tolerance.
    for (double t : {0.0, 2.3, 3.0, 4.9, 5.0, 7.0})
        EXPECT_EQ(camera_at(s, t, 640, 640).camera, core::zoom_rect_at(p.zooms, t)) << t;
}

// The scene notes whether its zooms are in order, and either way the camera must match
// core::zoom_rect_at, the reference here. Where two zooms overlap, as from 5 to 6 s, the first in
// the list holds even if it starts later. A start that isn't a number compares false with
// everything, so such a list can't count as ordered.
TEST(CameraAt, ZoomLookupMatchesTheListWalk) {
    using Z = core::Zoom;
    struct Case {
        std::vector<Z> zooms;
        bool in_order;
    };
    const Case cases[] = {
        {{}, true},
        {{Z{1, 3, 2, 0.2f, 0.2f}}, true},
        {{Z{0, 2, 2, 0.2f, 0.2f}, Z{2, 4, 3, 0.8f, 0.8f}, Z{5, 9, 1.5f, 0.5f, 0.1f}}, true},  // touching
        {{Z{0, 2, 2, 0.2f, 0.2f}, Z{3, 2.5, 3, 0.8f, 0.8f}, Z{4, 6, 2, 0.5f, 0.5f}}, true},   // one reversed
        // Out of order or overlapping (a hand-edited file): the first zoom in list order holds.
        {{Z{5, 8, 2, 0.9f, 0.9f}, Z{1, 6, 3, 0.1f, 0.1f}}, false},
        {{Z{1, 6, 3, 0.1f, 0.1f}, Z{5, 8, 2, 0.9f, 0.9f}}, false},
        {{Z{1, 2, 2, 0.1f, 0.1f}, Z{std::nan(""), 8, 2, 0.9f, 0.9f}}, false},
    };
    for (const Case& c : cases) {
        core::Project p = project_of(10, 1000, 1000);
        p.zooms = c.zooms;
        const Scene s = Scene::create(p, {});
        EXPECT_EQ(s.zooms_in_order, c.in_order) << c.zooms.size();
        // Runs past both ends of the 10 s, so times before the first zoom and after the last are
        // compared too.
        for (double t = -0.5; t < 10.5; t += 0.05)
            ASSERT_EQ(camera_at(s, t, 500, 500).camera, core::zoom_rect_at(c.zooms, t)) << t;
    }
}

TEST(CameraAt, PointerPlacementAndVisibility) {
    // A 1000 × 1000 recording in a 1000 × 1000 frame without padding: output pixel = 1000 × fraction.
    core::Project p = project_of(20, 1000, 1000);
    // No padding and no smoothing, so the expected positions can be worked out directly from the
    // samples.
    p.style.padding = 0;
    p.style.cursor_smoothing = 0;
    p.zooms = {core::Zoom{10, 16, 2, 0.5f, 0.5f}};  // at full zoom shows (0.25, 0.25)–(0.75, 0.75)
    core::EventLog log;
    log.cursor = {{0, 0.4f, 0.6f}, {12, 0.1f, 0.5f}, {13, 0.6f, 0.3f}};
    struct Case {
        bool hide_idle;
        double t;
        std::optional<CursorMark> cursor;
    };
    // 1.5 × 0.012 × 1000 = 18 pixels. A camera that shows half the picture doubles it to 36, so
    // the pointer grows with what it points at.
    const float h1 = 1.5f * 0.012f * 1000;  // no zoom
    const float h2 = h1 * 2;                // camera half the picture
    // At 5 s the position lies 5/12 of the way from the first sample to the second: x = 0.4 − 0.3
    // × 5/12 = 0.275. At 12 s the pointer is at x 0.1, left of the zoomed part that starts at
    // 0.25.
    const Case cases[] = {
        {true, 0, CursorMark{400, 600, h1, 1}},
        {true, 5, std::nullopt},                       // resting: faded out
        {false, 5, CursorMark{275, 558.3333f, h1, 1}},  // never hidden when idle hiding is off
        {true, 12, std::nullopt},                      // outside the zoomed part
        {true, 13, CursorMark{700, 100, h2, 1}},       // (0.6 − 0.25) / 0.5, (0.3 − 0.25) / 0.5
        {false, 30, CursorMark{600, 300, h1, 1}},      // after the last sample: its position
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        p.style.hide_idle_cursor = c.hide_idle;
        // The scene is made anew for each case because the setting just changed is part of its
        // project.
        const FrameLayout l = camera_at(Scene::create(p, log), c.t, 1000, 1000);
        ASSERT_EQ(l.cursor.has_value(), c.cursor.has_value());
        if (!c.cursor) continue;
        EXPECT_NEAR(l.cursor->x, c.cursor->x, 1e-2);
        EXPECT_NEAR(l.cursor->y, c.cursor->y, 1e-2);
        EXPECT_NEAR(l.cursor->height, c.cursor->height, 1e-4);
        EXPECT_FLOAT_EQ(l.cursor->opacity, c.cursor->opacity);
    }
    // Half faded: the opacity is the idle fade's.
    p.style.hide_idle_cursor = true;
    const Scene s = Scene::create(p, log);
    // At 1.65 s the pointer is partway through fading out. The opacity must be the idle fade's own
    // value, and the limits below make sure that the time really falls inside the fade.
    const FrameLayout l = camera_at(s, 1.65, 1000, 1000);
    ASSERT_TRUE(l.cursor);
    EXPECT_FLOAT_EQ(l.cursor->opacity, core::idle_cursor_alpha(s.activity, 1.65));
    EXPECT_GT(l.cursor->opacity, 0.4f);
    EXPECT_LT(l.cursor->opacity, 0.6f);
}

TEST(CameraAt, NoSamplesNoPointerButRingsAtTheClicks) {
    core::Project p = project_of(10, 1000, 500);
    p.style.padding = 0;
    core::EventLog log;
    log.clicks = {click(2, 0.25f, 0.5f)};
    const Scene s = Scene::create(p, log);
    // The pointer's height follows the 1000 pixels of width here, not the shorter side of 500 as
    // the shadow does. The ring is measured in pointer heights even though no pointer is drawn.
    const float h = 1.5f * 0.012f * 1000;
    struct Case {
        double t;
        std::optional<Ripple> ring;
    };
    // The ring lasts 0.5 s, its start included and its end not. It opens fast and then slows, from
    // a quarter of its full 19.8 pixels: 4.95 at first, about 17.9 at half time. Its opacity falls
    // evenly from 1 to 0.
    const Case cases[] = {
        {1.99, std::nullopt},
        {2.0, Ripple{250, 250, h * 1.1f * 0.25f, 1}},              // a quarter of 1.1 pointer heights
        {2.25, Ripple{250, 250, h * 1.1f * 0.90625f, 0.5f}},       // q = 0.5: (1 − 0.125) × 0.75 + 0.25
        {2.49, Ripple{250, 250, h * 1.1f * ((1 - 0.02f * 0.02f * 0.02f) * 0.75f + 0.25f), 0.02f}},
        {2.5, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        const FrameLayout l = camera_at(s, c.t, 1000, 500);
        EXPECT_FALSE(l.cursor);
        ASSERT_EQ(l.ripple.has_value(), c.ring.has_value());
        if (!c.ring) continue;
        EXPECT_NEAR(l.ripple->x, c.ring->x, 1e-3);
        EXPECT_NEAR(l.ripple->y, c.ring->y, 1e-3);
        EXPECT_NEAR(l.ripple->radius, c.ring->radius, 1e-3);
        EXPECT_NEAR(l.ripple->opacity, c.ring->opacity, 1e-4);
    }
    p.style.click_effect = false;
    // Same clicks, and a time at which a ring would otherwise show.
    EXPECT_FALSE(camera_at(Scene::create(p, log), 2.1, 1000, 500).ripple);
}

TEST(CameraAt, RingFollowsTheSmoothedPathAndTheZoom) {
    core::Project p = project_of(20, 1000, 1000);
    p.style.padding = 0;
    p.style.cursor_smoothing = 0;
    p.zooms = {core::Zoom{10, 16, 2, 0.5f, 0.5f}};
    core::EventLog log;
    log.cursor = {{0, 0.3f, 0.3f}, {14, 0.5f, 0.7f}};
    // The ring sits where the path was at the click, not at the click's own recorded position.
    log.clicks = {click(7, 0.9f, 0.9f), click(13, 0.9f, 0.9f), click(12, 0.05f, 0.05f)};
    const Scene s = Scene::create(p, log);
    // Halfway between the two samples, at (0.4, 0.5). The ring is looked at 0.1 s later but stays
    // where the pointer was at the click.
    const core::Point at7 = *core::sample_at(s.path, 7);
    const FrameLayout l7 = camera_at(s, 7.1, 1000, 1000);
    ASSERT_TRUE(l7.ripple);
    EXPECT_NEAR(l7.ripple->x, at7.x * 1000, 1e-2);
    EXPECT_NEAR(l7.ripple->y, at7.y * 1000, 1e-2);
    // At 12.1 s the path lies at about (0.47, 0.63): inside the zoomed part, drawn at 2× distance.
    const core::Point at12 = *core::sample_at(s.path, 12);
    const FrameLayout l12 = camera_at(s, 12.1, 1000, 1000);
    ASSERT_TRUE(l12.ripple);
    // The zoomed part starts at 0.25 and is 0.5 wide, so an x of about 0.471 lands near pixel 443.
    EXPECT_NEAR(l12.ripple->x, (at12.x - 0.25f) / 0.5f * 1000, 1e-2);
    // With the path empty the click's own position counts: (0.05, 0.05) is outside the zoom.
    core::EventLog clicks_only;
    clicks_only.clicks = log.clicks;
    EXPECT_FALSE(camera_at(Scene::create(p, clicks_only), 12.1, 1000, 1000).ripple);
    // (0.9, 0.9) lies outside the zoomed part as well, which ends at 0.75.
    EXPECT_FALSE(camera_at(Scene::create(p, clicks_only), 13.1, 1000, 1000).ripple);
}

TEST(CameraAt, PointerGlidesWithTheCamera) {
    core::Project p = project_of(10, 1000, 1000);
    p.style.padding = 0;
    p.style.cursor_smoothing = 0;
    // The pointer rests for most of this recording, so idle hiding would leave nothing to measure.
    p.style.hide_idle_cursor = false;
    p.removed = {{3, 6}};
    core::EventLog log;
    log.cursor = {{0, 0.2f, 0.2f}, {3, 0.2f, 0.2f}, {6, 0.8f, 0.6f}, {10, 0.8f, 0.6f}};
    const Scene s = Scene::create(p, log);
    // Halfway through the glide the pointer lies halfway between where it was just before the
    // cut and where it is now.
    const FrameLayout l = camera_at(s, 6.15, 1000, 1000);
    ASSERT_TRUE(l.cursor);
    EXPECT_NEAR(l.cursor->x, 500, 0.05);
    EXPECT_NEAR(l.cursor->y, 400, 0.05);
    // The glide has just ended, so the pointer is at its own position again.
    const FrameLayout after = camera_at(s, 6.3, 1000, 1000);
    EXPECT_NEAR(after.cursor->x, 800, 0.05);
}

// Both ends are sampled, so 10 s at 30 a second gives 301, and 10.01 s rounds up to one more so
// that the end is still covered. A duration or rate that is zero, negative or not a number leaves
// the single sample at 0. Each sample takes 11 numbers.
TEST(SceneTrack, SampleCountAndFields) {
    struct Case {
        double duration, fps;
        size_t samples;
    };
    const Case cases[] = {
        {10.0, 30, 301},
        {10.01, 30, 302},
        {2.0, 30, 61},
        {0, 30, 1},
        {-5, 30, 1},
        {std::nan(""), 30, 1},
        {10, 0, 1},
    };
    for (const Case& c : cases) {
        const core::Project p = project_of(c.duration, 1280, 720);
        const core::FrameTrack track = Scene::create(p, {}).track(c.fps, 1920, 1080);
        EXPECT_EQ(track.frames.size(), c.samples * 11) << c.duration << " @" << c.fps;
    }
}

TEST(SceneTrack, FarBeyondAnyRecordingStaysBounded) {
    // A hand-edited duration: the track holds no more samples than a take's track may (a day
    // at 30 a second), and reserves no more than it holds.
    const core::Project p = project_of(1e300, 1280, 720);
    const core::FrameTrack track = Scene::create(p, {}).track(30, 192, 108);
    EXPECT_EQ(track.frames.size(), core::max_frame_track_samples * 11);
    // The capacity is compared too, because reserving from the raw duration would ask for far more
    // memory than the samples need.
    EXPECT_EQ(track.frames.capacity(), core::max_frame_track_samples * 11);
}

TEST(SceneTrack, ValuesAreTheLayoutsSampled) {
    core::Project p = project_of(6, 1280, 720);
    p.zooms = {core::Zoom{1, 3, 2, 0.4f, 0.6f}};
    p.removed = {{3.5, 4}};
    p.speed = 2;
    core::EventLog log;
    log.cursor = {{0, 0.4f, 0.5f}, {2, 0.45f, 0.55f}, {4, 0.9f, 0.1f}};
    log.clicks = {click(1.5, 0.45f, 0.55f)};
    const Scene s = Scene::create(p, log);
    const core::FrameTrack track = s.track(10, 1920, 1080);

    const FrameLayout first = camera_at(s, 0, 1920, 1080);
    EXPECT_EQ(track.fps, 10);
    EXPECT_EQ(track.width, 1920u);
    EXPECT_EQ(track.height, 1080u);
    // Box, radius and shadow are the same throughout, so the track holds them once, outside its
    // samples.
    EXPECT_EQ(track.content, first.content);
    EXPECT_EQ(track.radius, first.radius);
    EXPECT_EQ(track.shadow, first.shadow);
    EXPECT_EQ(track.skips, (std::vector<core::Range>{{3.5, 4}}));
    EXPECT_EQ(track.speed, 2);
    // The length as played: 6 s less the 0.5 s cut, at double speed, is 2.75 s. The samples below
    // still count recording time, from 0 to 6 s with the cut included.
    EXPECT_DOUBLE_EQ(track.duration, 5.5 / 2);
    EXPECT_FLOAT_EQ(track.ripple_stroke, 0.14f);
    ASSERT_EQ(track.frames.size(), 61u * 11);
    bool saw_pointer = false, saw_ring = false, saw_neither = false;
    for (size_t i = 0; i <= 60; ++i) {
        const FrameLayout l = camera_at(s, i / 10.0, 1920, 1080);
        // The order within a sample is camera x, y and width, then pointer x, y, height and
        // opacity, then ring x, y, radius and opacity. The camera's height isn't stored.
        const float* v = &track.frames[i * 11];
        EXPECT_EQ(v[0], l.camera.x);
        EXPECT_EQ(v[1], l.camera.y);
        EXPECT_EQ(v[2], l.camera.w);
        // A missing pointer or ring is stored as a default one, whose zero opacity marks it as not
        // drawn.
        const CursorMark c = l.cursor.value_or(CursorMark{});
        const Ripple r = l.ripple.value_or(Ripple{});
        EXPECT_EQ((std::vector<float>{v[3], v[4], v[5], v[6]}), (std::vector<float>{c.x, c.y, c.height, c.opacity}));
        EXPECT_EQ((std::vector<float>{v[7], v[8], v[9], v[10]}), (std::vector<float>{r.x, r.y, r.radius, r.opacity}));
        saw_pointer |= l.cursor.has_value();
        saw_ring |= l.ripple.has_value();
        saw_neither |= !l.cursor && !l.ripple;
    }
    // Makes sure that the recording above really reaches each state; otherwise the comparisons
    // could pass on empty marks alone.
    EXPECT_TRUE(saw_pointer && saw_ring && saw_neither);
}

// A long track is sampled in stretches at once: every sample still equals its layout, at the
// stretches' seams too, and a track just below the length where that starts as well.
TEST(SceneTrack, ALongTrackSampledInStretchesIsEverySampleItsLayout) {
    // At 30 a second, 599 s gives 17971 samples and 700 s gives 21001.
    for (double duration : {599.0, 700.0, 2000.0 / 3}) {
        core::EventLog log;
        // The pointer moves with each sample, and its x starts over after 1000 of them, so a
        // stretch that began at the wrong place would give different numbers.
        for (int i = 0; i <= static_cast<int>(duration) * 10; ++i)
            log.cursor.push_back({i / 10.0, 0.2f + 0.0005f * static_cast<float>(i % 1000), 0.5f});
        for (double t = 3; t < duration; t += 7) log.clicks.push_back(click(t, 0.3f, 0.4f));
        const core::Project p = core::Project::create(duration, 1920, 1080, log);
        const Scene s = Scene::create(p, log);
        const core::FrameTrack track = s.track(30, 1920, 1080);
        const size_t samples = core::frame_track_samples(30, duration);
        ASSERT_EQ(track.frames.size(), samples * 11);
        // Counted instead of asserted one by one, so a fault that touches thousands of samples
        // gives a single message.
        size_t differing = 0;
        for (size_t i = 0; i < samples; ++i) {
            // The time has to be worked out by division from the index. Adding up steps of 1/30
            // would drift in the last bits, and the comparison below is exact.
            const FrameLayout l = camera_at(s, i == 0 ? 0.0 : i / 30.0, 1920, 1080);
            const CursorMark c = l.cursor.value_or(CursorMark{});
            const Ripple r = l.ripple.value_or(Ripple{});
            const std::vector<float> want = {l.camera.x, l.camera.y, l.camera.w, c.x, c.y, c.height, c.opacity,
                                             r.x, r.y, r.radius, r.opacity};
            if (!std::equal(want.begin(), want.end(), track.frames.begin() + static_cast<std::ptrdiff_t>(i * 11)))
                ++differing;
        }
        EXPECT_EQ(differing, 0u) << "of " << samples << " samples over " << duration << " s";
    }
}

// A scene made over the last one's takes its pointer path only while the smoothing is the
// same; either way its track is that of a scene made afresh.
TEST(SceneCreate, OverThePreviousSceneGivesTheSameTrackAsAFreshOne) {
    core::EventLog log;
    for (int i = 0; i <= 200; ++i)
        log.cursor.push_back({i / 10.0, 0.1f + 0.004f * static_cast<float>(i), 0.5f - 0.001f * static_cast<float>(i)});
    log.clicks = {click(4, 0.3f, 0.4f), click(12, 0.6f, 0.3f)};
    core::Project p = core::Project::create(20, 1280, 720, log);
    // The first change below edits zoom 0, so there must be one. Here the zooms come from
    // Project::create, which is given the log.
    ASSERT_FALSE(p.zooms.empty());
    Scene previous = Scene::create(p, log);
    struct Case {
        const char* change;
        // The lambdas below capture nothing, which is what lets them convert to plain function
        // pointers.
        void (*apply)(core::Project&);
    };
    // The changes pile up, each made on top of the earlier ones. The cut comes after the new
    // smoothing, so its scene is made over one whose path was worked out with that smoothing.
    for (const Case& c : {Case{"a zoom's scale", [](core::Project& q) { q.zooms.at(0).scale = 2.5f; }},
                          Case{"the frame's shape", [](core::Project& q) { q.style.aspect = Aspect::Portrait9x16; }},
                          Case{"the pointer's smoothing", [](core::Project& q) { q.style.cursor_smoothing = 0.3; }},
                          Case{"a cut", [](core::Project& q) { q.removed = {{6, 8}}; }}}) {
        core::Project next = p;
        c.apply(next);
        const Scene fresh = Scene::create(next, log);
        // This gives up the previous scene, so nothing may read it until it is filled again at the
        // end of the round.
        Scene renewed = Scene::create(next, log, std::move(previous));
        EXPECT_EQ(renewed.path, fresh.path) << c.change;
        EXPECT_EQ(renewed.joins, fresh.joins) << c.change;
        // The whole track is compared, which also covers what the path and joins don't show, such
        // as the camera and the rings.
        EXPECT_EQ(renewed.track(30, 720, 1280), fresh.track(30, 720, 1280)) << c.change;
        // The next round builds on this scene, not on a fresh one, so an error carried from scene
        // to scene would show up there.
        previous = std::move(renewed);
        p = next;
    }
}

TEST(SceneTrack, NoCutsNoSkipsNoShadow) {
    core::Project p = project_of(3, 640, 480);
    p.style.shadow = false;
    const core::FrameTrack track = Scene::create(p, {}).track(30, 640, 480);
    EXPECT_TRUE(track.skips.empty());
    EXPECT_FALSE(track.shadow);
    EXPECT_EQ(track.speed, 1);
    // With no cuts and a speed of 1, the played length is the recording's own.
    EXPECT_EQ(track.duration, 3);
    // Without pointer samples or clicks, the pointer and ring numbers are all 0.
    for (size_t i = 0; i < track.frames.size(); i += 11)
        for (size_t k = 3; k < 11; ++k) ASSERT_EQ(track.frames[i + k], 0) << i << " " << k;
}

}  // namespace
}  // namespace vesperlark::render
