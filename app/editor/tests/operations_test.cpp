// The edit operations, each as a gesture ended by its commit and read back from project.json.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/editor/items.hpp"
#include "app/editor/operations.hpp"
#include "app/editor/tests/editor_test_support.hpp"
#include "core/time_map.hpp"
#include "core/zoom.hpp"

namespace {

using namespace vesperlark;
using namespace vesperlark::editor;
using namespace editor_test;
using core::Project;

// Loud for the first and last second of a 6 s recording, quiet between: one pause.
core::Loudness one_pause() {
    // The samples are laid out by index, so the time of entry i is i times the window: 120 windows
    // of 0.05 s make up the 6 s.
    core::Loudness l;
    l.window = 0.05;
    // Index 20 is 1.0 s and index 100 is 5.0 s, so 80 windows, or 4 s, are quiet at -70 dB. The
    // cut times and the 5 s pause limit in BlankCutting depend on these two edges.
    for (int i = 0; i < 120; ++i) l.db.push_back(i < 20 || i >= 100 ? -12.0f : -70.0f);
    return l;
}

// One row of a table test. The functions run in the order they are declared, and Operations::run
// does the loading, the final commit and the comparisons they share.
struct Case {
    const char* name;
    // May be null, in which case the edit starts from the take's own project unchanged.
    std::function<void(Project&)> arrange;          // the project before the edit
    // Takes the state as const, yet the edit still changes the project and history that the state
    // gives access to.
    std::function<void(const EditorState&)> act;     // the edit and, where its caller does, the commit
    std::function<void(const Project&)> check;       // what project.json holds afterwards
    // Counts both undo entries and file writes, since a commit that changes something makes one of
    // each. A refused or empty edit sets 0, and an act with several effective commits sets their
    // number.
    size_t undo_steps = 1;
};

// The rows of one test share a folder and a project file, and run rewrites that file before each
// edit. GoogleTest builds a new fixture for each test, so nothing carries over between tests.
class Operations : public ::testing::Test {
protected:
    // Plays each row against a fresh state, then checks three things that must agree: the file,
    // the project in memory and the undo history. A failed ASSERT here ends the whole table, while
    // one inside a row's check leaves just that lambda and the shared checks still run.
    void run(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // A copy, so that what one row arranges does not reach the next.
            Project p = base_project;
            if (c.arrange) c.arrange(p);
            // Saved before the state and the write counter are made: the file then starts out
            // equal to memory, and this write is not counted as one of the edit's.
            ASSERT_TRUE(p.save(take.project_path()).has_value());
            EditorState state = EditorState::create(p, take.project_path());
            WriteCounter writes(take.project_path());
            c.act(state);
            commit_edit(state);  // a second commit finds nothing pending
            // Read from disk and not from the state, so a field that is lost or rounded on saving
            // shows up as a difference in the next comparison.
            Project saved = read_project(take.project_path());
            EXPECT_EQ(saved, state.project.peek()) << "memory and file agree";
            c.check(saved);
            EXPECT_EQ(state.history.peek().undo.size(), c.undo_steps);
            EXPECT_EQ(static_cast<size_t>(writes.take()), c.undo_steps) << "one write per step, none for a refusal";
            // Holds for the refused edits too: they leave no step, no write and no message to the
            // user.
            EXPECT_FALSE(state.notice.peek().has_value());
        }
    }

    // The 60 is the recording's length in seconds. Later rows rely on it, such as the hidden area
    // that ends at 60 and the trim that leaves out 10 to 60.
    void SetUp() override {
        take = make_take(dir.path, "Operations", 60);
        // Needs the take's path, so it comes after make_take. Tests copy this project and leave it
        // unchanged.
        base_project = read_project(take.project_path());
    }

    // Declared first, so it exists before the take made inside it and is destroyed after it.
    TempDir dir{"ops"};
    Take take;
    Project base_project;
};

// Settings that belong to the whole recording and not to an item on the timeline. Most rows set a
// value that must come back exactly as given, even when it is outside the range a control offers.
TEST_F(Operations, TakeWideSettings) {
    // Wraps an edit so that its commit follows. The edit is captured by value because the lambda
    // passed in is a temporary, gone by the time run calls the wrapper. Several setters inside one
    // wrapper share one commit and so count as one undo step.
    auto commit = [](auto f) { return [f](const EditorState& s) { f(s); commit_edit(s); }; };
    run({
        {"the output's shape", nullptr, commit([](auto& s) { set_style_aspect(s, core::Aspect::Portrait9x16); }),
         [](const Project& p) { EXPECT_EQ(p.style.aspect, core::Aspect::Portrait9x16); }},
        {"a colour", nullptr, commit([](auto& s) { set_background_color(s, "#112233"); }),
         [](const Project& p) { EXPECT_EQ(p.style.background, core::Background::color("#112233")); }},
        {"a gradient, top first", nullptr, commit([](auto& s) { set_background_gradient(s, "#000000", "#ffffff"); }),
         [](const Project& p) { EXPECT_EQ(p.style.background, core::Background::gradient("#000000", "#ffffff")); }},
        {"a picture already in the folder", nullptr, commit([](auto& s) { set_background_image(s, "background-1.png"); }),
         [](const Project& p) { EXPECT_EQ(p.style.background, core::Background::image("background-1.png")); }},
        {"padding outside the slider's range is stored as it is", nullptr, commit([](auto& s) { set_style_padding(s, 0.9); }),
         [](const Project& p) { EXPECT_FLOAT_EQ(p.style.padding, 0.9f); }},
        {"radius and pointer size as f32, smoothing as f64", nullptr,
         commit([](auto& s) {
             set_style_radius(s, 0.1);
             set_style_cursor_scale(s, 2.25);
             // This value has more digits than an f32 can hold, so the exact comparison below
             // would fail if it were narrowed in memory or in the file.
             set_style_cursor_smoothing(s, 0.123456789);
         }),
         [](const Project& p) {
             // The setter takes the double 0.1 and the project keeps the nearest f32, so the check
             // compares with 0.1f. A comparison with 0.1 would fail.
             EXPECT_EQ(p.style.radius, 0.1f);
             EXPECT_EQ(p.style.cursor_scale, 2.25f);
             EXPECT_EQ(p.style.cursor_smoothing, 0.123456789);
         }},
        {"the three checkboxes", nullptr,
         commit([](auto& s) {
             set_style_shadow(s, false);
             set_style_click_effect(s, false);
             set_style_hide_idle_cursor(s, false);
         }),
         [](const Project& p) {
             EXPECT_FALSE(p.style.shadow);
             EXPECT_FALSE(p.style.click_effect);
             EXPECT_FALSE(p.style.hide_idle_cursor);
         }},
        {"a speed of 5 is stored; 4 is played", nullptr, commit([](auto& s) { set_speed(s, 5); }),
         [](const Project& p) {
             EXPECT_EQ(p.speed, 5.0);
             // The limit is applied when the speed is read through core::speed, not when it is
             // set, so the file keeps the 5.
             EXPECT_EQ(core::speed(p), 4.0);
         }},
        {"ducking off and on again starts at 0.3", [](Project& p) { p.duck = 0.6f; },
         [](const EditorState& s) {
             // Switching off drops the level: the 0.6 arranged above is not remembered, and
             // switching on again gives 0.3. The commit between the two calls makes them separate
             // undo steps, hence the 2.
             set_duck_enabled(s, false);
             commit_edit(s);
             set_duck_enabled(s, true);
             commit_edit(s);
         },
         [](const Project& p) { EXPECT_EQ(p.duck, 0.3f); }, 2},
        {"noise reduction off and on again starts at 0.5", [](Project& p) { p.denoise = 0.9f; },
         [](const EditorState& s) {
             // The same rule as for ducking, with its own starting value: 0.9 is dropped and 0.5
             // takes its place.
             set_denoise_enabled(s, false);
             commit_edit(s);
             set_denoise_enabled(s, true);
             commit_edit(s);
         },
         [](const Project& p) { EXPECT_EQ(p.denoise, 0.5f); }, 2},
        {"moving the ducking level switches it on", nullptr, commit([](auto& s) { set_duck_level(s, 0.45); }),
         [](const Project& p) { EXPECT_EQ(p.duck, 0.45f); }},
        {"moving the strength switches noise reduction on", nullptr,
         commit([](auto& s) { set_denoise_strength(s, 0.7); }), [](const Project& p) { EXPECT_EQ(p.denoise, 0.7f); }},
        {"switching off what is off changes nothing", nullptr, commit([](auto& s) { set_duck_enabled(s, false); }),
         [](const Project& p) { EXPECT_FALSE(p.duck.has_value()); }, 0},
    });
}

// Detection works on a loudness measurement handed in by the caller, so these rows need no audio.
// The settings live in blanks and the pauses found in cuts, and the rows show that the two can
// change separately.
TEST_F(Operations, BlankCutting) {
    const core::Loudness loudness = one_pause();
    // Shortens the 60 s take to the 6 s that the loudness covers.
    auto arrange = [](Project& p) { p.duration = 6; };
    run({
        {"switched on without parameters: the defaults and the pause found", arrange,
         [&](const EditorState& s) {
             enable_blank_cutting(s, loudness);
             commit_edit(s);
         },
         [](const Project& p) {
             ASSERT_TRUE(p.blanks.has_value());
             EXPECT_EQ(*p.blanks, core::default_blank_params());
             ASSERT_EQ(p.cuts.size(), 1u);
             // The quiet stretch runs from 1.0 to 5.0 s, and the default margin of 0.25 s is kept
             // at both ends: 1.0 + 0.25 = 1.25 and 5.0 - 0.25 = 4.75. The tolerance allows for
             // rounding in times built from 0.05 s windows.
             EXPECT_NEAR(p.cuts[0].start, 1.25, 1e-9);
             EXPECT_NEAR(p.cuts[0].end, 4.75, 1e-9);
         }},
        {"switched off: the cuts stay in the file", arrange,
         [&](const EditorState& s) {
             enable_blank_cutting(s, loudness);
             commit_edit(s);
             disable_blank_cutting(s);
             commit_edit(s);
         },
         [](const Project& p) {
             // An empty blanks is what marks the feature as off. The list of cuts says nothing
             // about it, as it still holds the pause.
             EXPECT_FALSE(p.blanks.has_value());
             EXPECT_EQ(p.cuts.size(), 1u);
         },
         2},
        {"on again: the keep mark of the pause comes back by its midpoint", arrange,
         [&](const EditorState& s) {
             enable_blank_cutting(s, loudness);
             commit_edit(s);
             // The mark is stored on the cut itself, so it can survive the switch-off only because
             // the cuts stay in the file.
             toggle_cut_keep(s, 0);
             commit_edit(s);
             disable_blank_cutting(s);
             commit_edit(s);
             // Detection runs again and finds the same pause, whose midpoint is (1.25 + 4.75) / 2
             // = 3.0 s both times, so the mark is carried over. With the toggle and the two
             // switches before it, this makes four steps.
             enable_blank_cutting(s, loudness);
             commit_edit(s);
         },
         [](const Project& p) {
             ASSERT_EQ(p.cuts.size(), 1u);
             EXPECT_TRUE(p.cuts[0].keep);
             EXPECT_TRUE(p.blanks.has_value());
         },
         4},
        {"a threshold while off switches it on with the other defaults", arrange,
         [&](const EditorState& s) {
             // The callback changes one field. As blanks was empty, the others must come from the
             // defaults, which the check spells out as 1.0 and 0.25.
             update_blank_params(s, [](core::BlankParams& b) { b.threshold_db = -30.5f; }, loudness);
             commit_edit(s);
         },
         [](const Project& p) {
             ASSERT_TRUE(p.blanks.has_value());
             EXPECT_EQ(p.blanks->threshold_db, -30.5f);
             EXPECT_EQ(p.blanks->min_pause_secs, 1.0);
             EXPECT_EQ(p.blanks->margin_secs, 0.25);
         }},
        {"a longest pause that the quiet stretch is shorter than finds none", arrange,
         [&](const EditorState& s) {
             // The quiet stretch lasts 4 s, less than the 5 s now asked for. The edit still counts
             // as one step because the parameters changed, even though no cut results.
             update_blank_params(s, [](core::BlankParams& b) { b.min_pause_secs = 5; }, loudness);
             commit_edit(s);
         },
         [](const Project& p) { EXPECT_TRUE(p.cuts.empty()); }},
        {"the measurement's answer commits by itself", arrange,
         [&](const EditorState& s) { apply_blank_detection(s, loudness); },
         [](const Project& p) { EXPECT_EQ(p.cuts.size(), 1u); }},
    });
}

TEST_F(Operations, ZoomsAndHiddenAreas) {
    auto commit = [](auto f) { return [f](const EditorState& s) { f(s); commit_edit(s); }; };
    // In time order, with gaps from 4 to 10 s and from 12 to 20 s. The rows below use index 1 as
    // the middle zoom and place new ones against these edges.
    auto three_zooms = [](Project& p) {
        p.zooms = {{.start = 2, .end = 4, .scale = 2}, {.start = 10, .end = 12, .scale = 2}, {.start = 20, .end = 22, .scale = 2}};
    };
    auto masks = [](Project& p) {
        // The later area comes first on purpose of the rows below: masks are addressed by their
        // place in the list, which need not follow time, and a new one is added at the end, as
        // index 2.
        p.masks = {core::Mask{.start = 30, .end = 40, .x = 0.1f, .y = 0.1f, .w = 0.2f, .h = 0.2f},
                   core::Mask{.start = 1, .end = 2, .x = 0.5f, .y = 0.5f, .w = 0.1f, .h = 0.1f}};
    };
    run({
        {"scale and focus as f32", three_zooms,
         commit([](auto& s) {
             set_zoom_scale(s, 1, 2.5);
             set_zoom_x(s, 1, 0.25);
             set_zoom_y(s, 1, 0.75);
         }),
         [](const Project& p) {
             EXPECT_EQ(p.zooms[1].scale, 2.5f);
             EXPECT_EQ(p.zooms[1].x, 0.25f);
             EXPECT_EQ(p.zooms[1].y, 0.75f);
         }},
        {"removing the middle zoom keeps the order", three_zooms, commit([](auto& s) { remove_zoom(s, 1); }),
         [](const Project& p) {
             ASSERT_EQ(p.zooms.size(), 2u);
             EXPECT_EQ(p.zooms[1].start, 20);
         }},
        {"a zoom in a gap goes in at its place", three_zooms,
         [](const EditorState& s) {
             // 5 to 7 s fits the gap between 4 and 10, so the zoom takes index 1 and the two after
             // it move up by one. An index held from before the call may then point to another
             // zoom.
             auto [inserted, index] = add_zoom(s, {.start = 5, .end = 7, .scale = 1.8f});
             EXPECT_TRUE(inserted);
             EXPECT_EQ(index, 1u);
             commit_edit(s);
         },
         [](const Project& p) { EXPECT_EQ(p.zooms.size(), 4u); }},
        {"a zoom over another is refused and nothing is saved", three_zooms,
         [](const EditorState& s) {
             // 3 to 5 s overlaps the zoom from 2 to 4. The refusal leaves nothing pending, so the
             // commit that follows neither writes nor adds a step.
             auto [inserted, index] = add_zoom(s, {.start = 3, .end = 5, .scale = 1.8f});
             EXPECT_FALSE(inserted);
             (void)index;
             commit_edit(s);
         },
         [](const Project& p) { EXPECT_EQ(p.zooms.size(), 3u); }, 0},
        {"delete_zoom past the end changes nothing", three_zooms, [](auto& s) { delete_zoom(s, 3); },
         [](const Project& p) { EXPECT_EQ(p.zooms.size(), 3u); }, 0},
        {"delete_zoom commits by itself", three_zooms, [](auto& s) { delete_zoom(s, 0); },
         [](const Project& p) { EXPECT_EQ(p.zooms.size(), 2u); }},
        {"a hidden area at 10 s with no zoom", masks, commit([](auto& s) { EXPECT_EQ(add_mask_at(s, 10), 2u); }),
         [](const Project& p) {
             ASSERT_EQ(p.masks.size(), 3u);
             const core::Mask& m = p.masks[2];
             EXPECT_EQ(m.start, 10);
             EXPECT_EQ(m.end, 13);
             // With no zoom the whole picture is visible and the area is centred in it: (1 - 0.25)
             // / 2 = 0.375 across and (1 - 0.08) / 2 = 0.46 down.
             EXPECT_FLOAT_EQ(m.x, 0.375f);
             EXPECT_FLOAT_EQ(m.y, 0.46f);
             EXPECT_FLOAT_EQ(m.w, 0.25f);
             EXPECT_FLOAT_EQ(m.h, 0.08f);
             EXPECT_EQ(m.cover, core::Cover::Solid);
         }},
        {"a hidden area a second before the end", nullptr, commit([](auto& s) { add_mask_at(s, 59); }),
         [](const Project& p) {
             EXPECT_EQ(p.masks[0].start, 59);
             // The usual length of 3 s would reach 62, so the area is cut short at the recording's
             // end.
             EXPECT_EQ(p.masks[0].end, 60);
         }},
        {"cover, times and removal", masks,
         commit([](auto& s) {
             set_mask_cover(s, 0, core::Cover::Blur);
             // The last argument is the recording's length. -5 is raised to 0 and 80 lowered to
             // 60, so the area covers the whole recording.
             set_mask_piece_times(s, 0, -5, 80, 60);
             remove_mask(s, 1);
         }),
         [](const Project& p) {
             ASSERT_EQ(p.masks.size(), 1u);
             EXPECT_EQ(p.masks[0].cover, core::Cover::Blur);
             EXPECT_EQ(p.masks[0].start, 0);
             EXPECT_EQ(p.masks[0].end, 60);
         }},
        {"a box from the stage is clamped into the picture and commits", masks,
         [](auto& s) { set_mask_piece_rect(s, 1, 0.95f, -0.2f, 0.2f, 0.001f); },
         [](const Project& p) {
             EXPECT_FLOAT_EQ(p.masks[1].w, 0.2f);
             EXPECT_FLOAT_EQ(p.masks[1].h, 0.005f);
             // The box is moved back inside and not cropped: 0.95 + 0.2 would pass the right edge,
             // so x becomes 1 - 0.2 = 0.8 and the width stays. The height of 0.001 is raised to
             // 0.005, and the negative y becomes 0.
             EXPECT_FLOAT_EQ(p.masks[1].x, 0.8f);
             EXPECT_FLOAT_EQ(p.masks[1].y, 0.0f);
         }},
        {"a box for an index past the end changes nothing", masks,
         [](auto& s) { set_mask_piece_rect(s, 2, 0.1f, 0.1f, 0.1f, 0.1f); },
         [](const Project& p) { EXPECT_EQ(p.masks.size(), 2u); }, 0},
        {"delete_mask past the end adds no undo step", masks, [](auto& s) { delete_mask(s, 2); },
         [](const Project& p) { EXPECT_EQ(p.masks.size(), 2u); }, 0},
        {"an edit of an index past the end changes nothing", masks,
         commit([](auto& s) {
             // Four edits share one commit, so if any of them changed the project, the row would
             // see a step where it expects none.
             set_mask_cover(s, 5, core::Cover::Blur);
             set_zoom_scale(s, 5, 3);
             set_music_volume(s, 5, 1);
             remove_music(s, 5);
         }),
         [](const Project& p) { EXPECT_EQ(p.masks.size(), 2u); }, 0},
    });
}

TEST_F(Operations, AHiddenAreaInsideAZoomSitsInTheMiddleOfWhatIsVisible) {
    Project p = base_project;
    // At scale 2 half the picture is visible in each direction. Centred on 0.45, the view starts
    // at 0.45 - 0.25 = 0.2.
    p.zooms = {{.start = 0, .end = 30, .scale = 2, .x = 0.45f, .y = 0.45f}};
    core::Rect view = core::zoom_rect_at(p.zooms, 10);
    // Checked first and fatally, because the numbers expected at the end are worked out from this
    // view.
    ASSERT_NEAR(view.x, 0.2f, 1e-6);
    ASSERT_NEAR(view.w, 0.5f, 1e-6);
    EditorState state = EditorState::create(p, take.project_path());
    add_mask_at(state, 10);
    // The arranged project was never saved, so the file receives the zoom and the new area
    // together with this commit.
    commit_edit(state);
    const core::Mask m = read_project(take.project_path()).masks.at(0);
    // The usual size is scaled by the view: 0.25 * 0.5 = 0.125 wide and 0.08 * 0.5 = 0.04 high.
    // The position centres it there: 0.2 + (0.5 - 0.125) / 2 = 0.3875 and 0.2 + (0.5 - 0.04) / 2 =
    // 0.43.
    EXPECT_NEAR(m.w, 0.125f, 1e-6);
    EXPECT_NEAR(m.h, 0.04f, 1e-6);
    EXPECT_NEAR(m.x, 0.3875f, 1e-6);
    EXPECT_NEAR(m.y, 0.43f, 1e-6);
}

TEST_F(Operations, TheMiddleOfThreeZoomsStaysBetweenItsNeighbours) {
    Project p = base_project;
    p.zooms = {{.start = 2, .end = 4, .scale = 2}, {.start = 10, .end = 12, .scale = 2}, {.start = 20, .end = 22, .scale = 2}};
    EditorState state = EditorState::create(p, take.project_path());
    // Chosen around the neighbours' edges at 4 and 20 s: inside them, exactly on them, and beyond
    // the recording. 19.8 and 19.9 leave less than the shortest length of 0.3 s before 20. The
    // pairs also include ends equal to or before their start.
    const double values[] = {-10, 0, 3, 4, 9.9, 10, 19.8, 19.9, 20, 25, 100};
    for (double start : values) {
        for (double end : values) {
            // The state is not reset between the 121 pairs, so each call starts from the result of
            // the one before, as the moves of a drag do. Nothing is committed until the loops end.
            set_zoom_piece_times(state, 1, start, end, 60);
            const auto& z = state.project.peek().zooms;
            EXPECT_GE(z[1].start, z[0].end) << start << " " << end;
            EXPECT_LE(z[1].end, z[2].start) << start << " " << end;
            // The small allowance is for rounding, for example when a start is worked out by
            // subtracting 0.3 from an end.
            EXPECT_GE(z[1].end - z[1].start, 0.3 - 1e-9) << start << " " << end;
        }
    }
    commit_edit(state);
    EXPECT_EQ(state.history.peek().undo.size(), 1u) << "the whole drag is one step";
}

TEST_F(Operations, MusicClipsAndPauses) {
    auto commit = [](auto f) { return [f](const EditorState& s) { f(s); commit_edit(s); }; };
    auto song = [](Project& p) {
        p.music = {{.file = "music-1.mp3", .name = "One", .start = 5, .end = 20, .from = 3, .volume = 0.4f, .fade = 2}};
    };
    // The splits make clips of 0 to 10, 10 to 20 and 20 to 60 s. The removed range covers the
    // middle clip fully and parts of the other two, so its ends lie on no split.
    auto removed_range = [](Project& p) {
        p.splits = {10, 20};
        p.removed = {{5, 30}};
    };
    run({
        {"a song's times, offset, volume and fade", song,
         commit([](auto& s) {
             set_music_piece_times(s, 0, 6, 25, 60);
             set_music_from(s, 0, 1.5);
             set_music_volume(s, 0, 0.8);
             set_music_fade(s, 0, 0.5);
         }),
         [](const Project& p) {
             EXPECT_EQ(p.music[0].start, 6);
             EXPECT_EQ(p.music[0].end, 25);
             EXPECT_EQ(p.music[0].from, 1.5);
             EXPECT_EQ(p.music[0].volume, 0.8f);
             EXPECT_EQ(p.music[0].fade, 0.5);
         }},
        {"another song keeps the item's place, volume and fade", song,
         commit([](auto& s) { replace_music_song(s, 0, "music-2.mp3", "/songs/Theme.final.mp3"); }),
         [](const Project& p) {
             const core::Music& m = p.music[0];
             EXPECT_EQ(m.file, "music-2.mp3");
             // The name comes from the path of the chosen song, without its folder and last
             // extension, while file is the name of the copy in the project. The offset returns to
             // 0 because the old one belonged to the other song.
             EXPECT_EQ(m.name, "Theme.final");
             EXPECT_EQ(m.from, 0);
             EXPECT_EQ(m.start, 5);
             EXPECT_EQ(m.end, 20);
             EXPECT_EQ(m.volume, 0.4f);
             EXPECT_EQ(m.fade, 2);
         }},
        {"ended 0.4 s after its start: removed", song, commit([](auto& s) { end_music_at(s, 0, 5.4); }),
         [](const Project& p) { EXPECT_TRUE(p.music.empty()); }},
        {"ended 0.5 s after its start: it ends there", song, commit([](auto& s) { end_music_at(s, 0, 5.5); }),
         [](const Project& p) { EXPECT_EQ(p.music.at(0).end, 5.5); }},
        {"a song in a gap", song,
         commit([](auto& s) {
             // The song starts in the free stretch after 20 s and so gets index 1. An infinite end
             // asks for as much as fits, which the check finds to be 60.
             auto [inserted, index] = add_music(s, {.file = "music-3.mp3", .name = "Three", .start = 30,
                                                     .end = std::numeric_limits<double>::infinity(), .volume = 0.3f, .fade = 1});
             EXPECT_TRUE(inserted);
             EXPECT_EQ(index, 1u);
         }),
         [](const Project& p) { EXPECT_EQ(p.music.at(1).end, 60) << "capped at the recording's end"; }},
        {"delete_music commits by itself; past the end it does nothing", song,
         [](auto& s) {
             // Index 1 is past the end while there is one song, so this call adds no step. The one
             // expected step comes from the next call.
             delete_music(s, 1);
             delete_music(s, 0);
         },
         [](const Project& p) { EXPECT_TRUE(p.music.empty()); }},
        {"trim before 0.05 s: no split, the start left out", nullptr, commit([](auto& s) { trim_at(s, 0.05, true); }),
         [](const Project& p) {
             // 0.05 s is too close to the start for a split, as the split row further down also
             // shows, but the range is still left out.
             EXPECT_TRUE(p.splits.empty());
             EXPECT_EQ(p.removed, (std::vector<core::Range>{{0, 0.05}}));
         }},
        {"trim before 0 changes nothing", nullptr, commit([](auto& s) { trim_at(s, 0, true); }),
         [](const Project& p) { EXPECT_TRUE(p.removed.empty()); }, 0},
        {"trim after the end changes nothing", nullptr, commit([](auto& s) { trim_at(s, 60, false); }),
         [](const Project& p) { EXPECT_TRUE(p.removed.empty()); }, 0},
        {"trim after 10 s: a split and the rest left out", nullptr, commit([](auto& s) { trim_at(s, 10, false); }),
         [](const Project& p) {
             EXPECT_EQ(p.splits, (std::vector<double>{10}));
             EXPECT_EQ(p.removed, (std::vector<core::Range>{{10, 60}}));
         }},
        {"a clip inside a removed range is put back alone", removed_range,
         commit([](auto& s) { toggle_clip_removed(s, 10, 20); }),
         [](const Project& p) { EXPECT_EQ(p.removed, (std::vector<core::Range>{{5, 10}, {20, 30}})); }},
        {"the same clip twice leaves the ranges as they were", removed_range,
         [](const EditorState& s) {
             // The first call opens a hole, leaving 5 to 10 and 20 to 30. The second fills it, and
             // the touching ranges must join into 5 to 30 again instead of staying as three
             // pieces.
             toggle_clip_removed(s, 10, 20);
             commit_edit(s);
             toggle_clip_removed(s, 10, 20);
             commit_edit(s);
         },
         [](const Project& p) { EXPECT_EQ(p.removed, (std::vector<core::Range>{{5, 30}})); }, 2},
        {"a split", nullptr, commit([](auto& s) { EXPECT_TRUE(split_clip_at(s, 12.5)); }),
         [](const Project& p) { EXPECT_EQ(p.splits, (std::vector<double>{12.5})); }},
        {"a split too close to the start is refused", nullptr, commit([](auto& s) { EXPECT_FALSE(split_clip_at(s, 0.05)); }),
         [](const Project& p) { EXPECT_TRUE(p.splits.empty()); }, 0},
        {"a pause's keep mark flipped twice", [](Project& p) { p.cuts = {{.start = 1, .end = 2}}; },
         [](const EditorState& s) {
             // The two flips cancel out and index 7 does not exist, so the project ends as it
             // began. The commit must then leave no step and no write, however many calls came
             // before it.
             toggle_cut_keep(s, 0);
             toggle_cut_keep(s, 0);
             toggle_cut_keep(s, 7);
             commit_edit(s);
         },
         [](const Project& p) { EXPECT_FALSE(p.cuts.at(0).keep); }, 0},
    });
}

// Needs no take or state, as the name is worked out from the path text alone.
TEST(SongNames, TheLastExtensionGoes) {
    // A leading dot is part of the name and does not start an extension, so .hidden stays whole.
    // The last path has two bytes that are not valid UTF-8, and each becomes one replacement
    // character, U+FFFD, written here as its three UTF-8 bytes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/a/Theme.final.mp3", "Theme.final"}, {"/a/song", "song"}, {"/a/.hidden", ".hidden"},
        {"/a/b/c d.wav", "c d"}, {"/a/\xff\xfe.mp3", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (auto& [path, name] : cases) EXPECT_EQ(song_name_of(path), name) << path;
}

}  // namespace
