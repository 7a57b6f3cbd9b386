// The editor in the real window: the program started on an X display of the test's own
// (Xvfb) with a take library of its own, the take opened, its recording played by WebKitGTK,
// and a picture of the display taken. The picture goes to build/screenshots/editor.png.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "app/editor/panels/panels.hpp"
#include "app/editor/tests/editor_test_support.hpp"
#include "app/tests/export_traces.hpp"
#include "app/tests/program_desktop.hpp"
#include "base/file.hpp"
#include "base/json_value.hpp"
#include "base/tests/support/eventually.hpp"
#include "core/loudness.hpp"
#include "core/transcript.hpp"
#include "export/pipeline.hpp"
#include "ffmpeg/probe.hpp"
#include "platform/tests/desktop.hpp"
#include "shellworks/library/edits.hpp"

namespace {

using namespace editor_test;
using program_test::processes_under;
using program_test::staged_export;
using namespace std::chrono_literals;
using base::testing::eventually;

// A take with something in every lane: pauses, a zoom, a song, hidden areas and two clips.
void make_showcase_take(const fs::path& folder) {
    fs::create_directories(folder);
    run_ok("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=20", "-f", "lavfi",
                      "-i", "sine=frequency=440:duration=20", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                      "-g", "30", "-c:a", "aac", "-shortest", (folder / "screen.mov").string()});
    make_song(folder / "music-1.mp3", 20);
    core::EventLog events;
    for (int i = 0; i <= 200; ++i)
        events.cursor.push_back({i / 10.0, 0.3f + 0.3f * static_cast<float>(i) / 200.0f, 0.4f + 0.1f * (i % 20) / 20.0f});
    events.clicks.push_back({0.4, 0.31f, 0.42f, core::Button::Left});
    ASSERT_TRUE(base::write_file(folder / "events.json", base::json::to_json(events)).has_value());
    core::Project p = core::Project::create(20, 1280, 720, events);
    p.zooms = {{.start = 0, .end = 4, .scale = 1.6f, .x = 0.35f, .y = 0.45f}, {.start = 9, .end = 12, .scale = 2, .x = 0.6f, .y = 0.5f}};
    p.masks = {core::Mask{.start = 0, .end = 6, .x = 0.62f, .y = 0.08f, .w = 0.3f, .h = 0.12f, .cover = core::Cover::Blur},
               core::Mask{.start = 13, .end = 17, .x = 0.1f, .y = 0.7f, .w = 0.25f, .h = 0.1f}};
    p.music = {{.file = "music-1.mp3", .name = "Morning theme", .start = 2, .end = 16, .volume = 0.3f, .fade = 1}};
    p.blanks = core::default_blank_params();
    p.cuts = {{.start = 6.4, .end = 7.6}, {.start = 17.2, .end = 18.4, .keep = true}};
    p.splits = {14.5};
    ASSERT_TRUE(p.save(folder / "project.json").has_value());
}

// The program on an X display of its own (Xvfb) with a take library of its own holding the
// showcase take, which opens by itself; the sound goes to whatever PULSE_SERVER names.
struct RealWindow : program_test::ProgramWindow {
    // What the take library's one take is made of.
    std::function<void(const fs::path&)> make_take = make_showcase_take;

    RealWindow() : ProgramWindow(1280, 820) {}

    fs::path take() const { return root / "library" / "2025-05-01 10.00.00"; }

    void start() {
        ASSERT_FALSE(display.empty()) << "Xvfb didn't start";
        make_take(take());
        ASSERT_NO_FATAL_FAILURE(open());
    }

    struct Box {
        int x, y, width, height;
    };
    static bool region_changed(const fs::path& before, const fs::path& after, Box b) {
        auto seen = base::run({.program = "/usr/bin/python3",
                               .arguments = {SOURCE_DIR "/app/editor/tests/data/pictures_differ.py", before.string(),
                                             after.string(), std::to_string(b.x), std::to_string(b.y),
                                             std::to_string(b.width), std::to_string(b.height)}});
        return seen.has_value() && seen->status.success();
    }
    static bool video_painted(const fs::path& shot) {
        auto seen = base::run({.program = "/usr/bin/python3",
                               .arguments = {SOURCE_DIR "/app/editor/tests/data/green_bars.py", shot.string()}});
        return seen.has_value() && seen->status.success();
    }
    // The recording's first frame paints when the web view plays it (its green bars are a
    // colour nothing else on the screen has).
    // The page starts in the dark look and takes the display's light one once it has asked for
    // it, so a picture to compare with later waits for that too (the header's light grey).
    // Each look is a picture and three readings of it: the limits here are several minutes.
    bool wait_for_painting(const fs::path& shot) const {
        return eventually([&] { return shoot(shot) && video_painted(shot) && light_look(shot); }, 3min);
    }
    static bool light_look(const fs::path& shot) { return colour_at(shot, 600, 30, 244, 244, 245); }

    std::vector<core::Zoom> zooms_on_disk() const {
        auto p = core::Project::load(take() / "project.json");
        return p ? p->zooms : std::vector<core::Zoom>{};
    }
    std::vector<core::Mask> masks_on_disk() const {
        auto p = core::Project::load(take() / "project.json");
        return p ? p->masks : std::vector<core::Mask>{};
    }

    fs::path settings_file() const { return data_folder() / "settings.json"; }
    std::string settings_on_disk() const { return base::read_file(settings_file()).value_or(""); }

    // A picture taken once the box shows something else than in `before` and stays so between
    // two pictures: what the page painted after a change, done painting.
    bool wait_for_change(const fs::path& before, Box box, const fs::path& to) const {
        fs::path first = to.parent_path() / (to.stem().string() + "-first.png");
        return eventually(
            [&] { return shoot(first) && region_changed(before, first, box) && shoot(to) && !region_changed(first, to, box); },
            2min);
    }
    // The edge's dotted grip, halfway down the window: there at 260 px, gone at 340 px.
    static constexpr Box kSidebarGrip = {254, 430, 12, 40};
    // The sidebar's edge pressed at 260 px, moved to 340 px in small steps until the grip has left
    // its place in `before` (the picture `wide` shows it), and released there; whether it followed.
    bool drag_sidebar_edge(const fs::path& before, const fs::path& wide) const {
        pointer(260, 400, {"mousedown", "1"});
        bool followed = false;
        for (int i = 0; i < 200 && !followed; ++i) {
            pointer(339 + i % 2, 400);
            followed = shoot(wide) && region_changed(before, wide, kSidebarGrip);
        }
        pointer(340, 400, {"mouseup", "1"});
        return followed;
    }
    // Waits until the box shows what it shows in `like`.
    bool wait_for_same(const fs::path& like, Box box, const fs::path& to) const {
        return eventually([&] { return shoot(to) && !region_changed(like, to, box); }, 2min);
    }
    bool colour_shown(const fs::path& shot, int r, int g, int b) const {
        auto seen = base::run({.program = "/usr/bin/python3",
                               .arguments = {SOURCE_DIR "/app/editor/tests/data/colour_shown.py", shot.string(),
                                             std::to_string(r), std::to_string(g), std::to_string(b)}});
        return seen.has_value() && seen->status.success();
    }
};

TEST(EditorWindow, TheTakeOpensInTheRealWindowWithItsPreview) {
    RealWindow w;
    ASSERT_NO_FATAL_FAILURE(w.start());
    fs::path shot = w.shots / "editor.png";
    EXPECT_TRUE(w.wait_for_painting(shot)) << "the recording never painted on the stage; see " << shot;

    // Keys typed in the window reach the editor: "h" adds a hidden area at the playhead and
    // saves it, Control+Z takes it back. The click on the inspector gives the page the focus.
    ASSERT_EQ(w.masks_on_disk().size(), 2u);
    w.click(1150, 700);
    w.key("h");
    EXPECT_TRUE(eventually([&] { return w.masks_on_disk().size() == 3; })) << "h added no hidden area";
    std::this_thread::sleep_for(500ms);  // a picture of the new, selected hidden area, once painted
    EXPECT_TRUE(w.shoot(w.shots / "editor-hide.png"));
    w.key("ctrl+z");
    EXPECT_TRUE(eventually([&] { return w.masks_on_disk().size() == 2; })) << "Control+Z undid nothing";
}

// Play, with the sound going to a PulseAudio server as on a desktop: the picture changes and
// the page's time passes a second. The element first waits after loading, as it does while a
// person looks before pressing play: a sound stream that sat idle since it was made once held
// the clock at 0:00 for as long again, so the checks end well before that wait would be over.
TEST(EditorWindow, PlayMovesThePictureAndTheTime) {
#if defined(__SANITIZE_ADDRESS__)
    // Whether the time moves soon enough after play is a question of speed, which a sanitizer
    // build changes several times over; the release suite asks it.
    GTEST_SKIP() << "a matter of speed, asked by the release build";
#endif
    desktop::SoundServer sound(false);
    RealWindow w;
    ASSERT_NO_FATAL_FAILURE(w.start());
    fs::path before = w.shots / "editor-play-0.png";
    ASSERT_TRUE(w.wait_for_painting(before)) << "the recording never painted on the stage; see " << before;
    // A player that holds its clock for as long as it waited before the first play would stall
    // for 45 s here; one that plays moves well within that, even on a machine whose cores are
    // all busy.
    std::this_thread::sleep_for(45s);

    w.click(295, 677);  // the play button under the stage
    auto until = std::chrono::steady_clock::now() + 40s;
    auto within = [&](const std::function<bool()>& check) {
        while (std::chrono::steady_clock::now() < until) {
            if (check()) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    };
    // The stage: the recording's picture inside the purple frame.
    fs::path after = w.shots / "editor-play.png";
    EXPECT_TRUE(within([&] {
        return w.shoot(after) && w.region_changed(before, after, {330, 205, 620, 340});
    })) << "the picture never changed after play; see " << after;

    // "h" adds a hidden area at the playhead the page reports as it plays.
    const std::vector<core::Mask> take_masks = w.masks_on_disk();
    size_t masks = take_masks.size();
    EXPECT_TRUE(within([&] {
        std::this_thread::sleep_for(400ms);
        w.key("h");
        if (!eventually([&] { return w.masks_on_disk().size() > masks; })) return false;
        std::vector<core::Mask> now = w.masks_on_disk();
        masks = now.size();
        for (const core::Mask& m : now)
            if (std::find(take_masks.begin(), take_masks.end(), m) == take_masks.end() && m.start > 1.0) return true;
        return false;
    })) << "the page's time never passed a second after play";
}

struct Edits {
    size_t zooms = 0, masks = 0, music = 0, splits = 0;
    bool operator==(const Edits&) const = default;
    friend void PrintTo(const Edits& e, std::ostream* os) {
        *os << e.zooms << " zooms, " << e.masks << " hidden areas, " << e.music << " songs, " << e.splits << " splits";
    }
};
Edits edits_of(const fs::path& take) {
    auto p = core::Project::load(take / "project.json");
    return p ? Edits{p->zooms.size(), p->masks.size(), p->music.size(), p->splits.size()} : Edits{};
}

// Places in the window of 1280×820: the style panel's Shadow box and Padding thumb, the
// transport's play, Undo and Redo buttons, and the top of the stage's area, where notices show.
constexpr struct {
    int x, y;
} kShadow{1045, 544}, kPaddingThumb{1111, 326}, kUndo{917, 677}, kRedo{977, 677};
constexpr RealWindow::Box kPlayButton{280, 666, 32, 22};
constexpr RealWindow::Box kNoticeArea{290, 100, 700, 24};

core::Style style_on_disk(const fs::path& take) {
    auto p = core::Project::load(take / "project.json");
    return p ? p->style : core::Style{};
}

// The editor's keys act after a click on a panel control as after one on the stage: after the
// Shadow box is clicked (and saved), Space plays and pauses rather than ticking it again,
// Control+Z takes the click back and Control+Shift+Z gives it again; after a drag of a slider
// Control+Z takes the drag back, and the slider, which keeps the focus, still moves with the
// arrow keys.
TEST(EditorWindow, EditingKeysActAfterAClickOnAPanelControl) {
    desktop::SoundServer sound(false);
    RealWindow w;
    ASSERT_NO_FATAL_FAILURE(w.start());
    ASSERT_TRUE(w.wait_for_painting(w.shots / "keys-0.png")) << "the recording never painted on the stage";
    const core::Style at_start = style_on_disk(w.take());
    ASSERT_TRUE(at_start.shadow);

    w.click(kShadow.x, kShadow.y);
    ASSERT_TRUE(eventually([&] { return !style_on_disk(w.take()).shadow; })) << "the click left the shadow on";
    fs::path paused = w.shots / "keys-paused.png";
    ASSERT_TRUE(w.wait_for_same(w.shots / "keys-0.png", kPlayButton, paused));
    w.key("space");
    EXPECT_TRUE(w.wait_for_change(paused, kPlayButton, w.shots / "keys-playing.png")) << "Space did not play";
    w.key("space");
    EXPECT_TRUE(w.wait_for_same(paused, kPlayButton, w.shots / "keys-paused-again.png")) << "Space did not pause";
    EXPECT_FALSE(style_on_disk(w.take()).shadow) << "Space ticked the box again";
    w.key("ctrl+z");
    EXPECT_TRUE(eventually([&] { return style_on_disk(w.take()).shadow; })) << "Control+Z undid nothing";
    w.key("ctrl+shift+z");
    EXPECT_TRUE(eventually([&] { return !style_on_disk(w.take()).shadow; })) << "Control+Shift+Z redid nothing";

    // A drag of the Padding thumb, in small steps, as a hand makes it.
    w.pointer(kPaddingThumb.x, kPaddingThumb.y, {"mousedown", "1"});
    for (int step = 1; step <= 10; ++step) w.pointer(kPaddingThumb.x + 5 * step, kPaddingThumb.y);
    w.pointer(kPaddingThumb.x + 50, kPaddingThumb.y, {"mouseup", "1"});
    ASSERT_TRUE(eventually([&] { return style_on_disk(w.take()).padding > at_start.padding + 0.01f; }))
        << "the drag was not saved";
    w.key("ctrl+z");
    EXPECT_TRUE(eventually([&] { return style_on_disk(w.take()).padding == at_start.padding; }))
        << "Control+Z did not take the drag back";
    w.key("Right");
    EXPECT_TRUE(eventually([&] { return style_on_disk(w.take()).padding > at_start.padding; }))
        << "the focused slider did not move with the arrow key";
    EXPECT_FALSE(style_on_disk(w.take()).shadow);
}

// A take of ten hours: its recording is short, its project says ten hours.
void make_ten_hour_take(const fs::path& folder) {
    fs::create_directories(folder);
    run_ok("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=20", "-c:v",
                      "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "30", (folder / "screen.mov").string()});
    core::Project p = core::Project::create(36000, 1280, 720, core::EventLog{});
    ASSERT_TRUE(p.save(folder / "project.json").has_value());
}

// The transport holds still: on a take of ten hours the row fits the 1280 px window, so Undo
// and Redo are where a short take has them; and a refusal's notice leaves them there too.
TEST(EditorWindow, TheTransportHoldsStillForATenHourTakeAndANotice) {
    RealWindow w;
    w.make_take = make_ten_hour_take;
    ASSERT_NO_FATAL_FAILURE(w.start());
    ASSERT_TRUE(w.wait_for_painting(w.shots / "ten-hours.png")) << "the recording never painted on the stage";
    w.click(1150, 700);  // the inspector: the page has the keys
    w.key("h");
    ASSERT_TRUE(eventually([&] { return edits_of(w.take()).masks == 1; })) << "h added no hidden area";
    w.click(kUndo.x, kUndo.y);
    EXPECT_TRUE(eventually([&] { return edits_of(w.take()).masks == 0; })) << "the click missed Undo";
    w.click(kRedo.x, kRedo.y);
    EXPECT_TRUE(eventually([&] { return edits_of(w.take()).masks == 1; })) << "the click missed Redo";

    // A split at the very start is refused; the notice shows over the top of the stage's area.
    fs::path before = w.shots / "ten-hours-before-notice.png";
    ASSERT_TRUE(w.shoot(before));
    w.key("s");
    ASSERT_TRUE(w.wait_for_change(before, kNoticeArea, w.shots / "ten-hours-notice.png")) << "no notice showed";
    EXPECT_EQ(edits_of(w.take()), (Edits{0, 1, 0, 0}));
    w.click(kUndo.x, kUndo.y);
    EXPECT_TRUE(eventually([&] { return edits_of(w.take()).masks == 0; })) << "with the notice, the click missed Undo";
}

// Places in the window of 1280×820: the first zoom on the timeline, the inspector, and the
// track of the zoom panel's Start slider (from its left end, the thumb at 0 s, across).
constexpr struct {
    int x, y;
} kFirstZoom{345, 721};
constexpr RealWindow::Box kInspector{1030, 95, 240, 400};
constexpr struct {
    double x, y, width;
} kStartTrack{1048, 160, 212};

// A drag of the first zoom's Start past what the project allows (the next zoom begins at 9 s):
// the project holds it at 8.7 s, the thumb shows 8.7 s, and letting go saves it, though the
// web view raises no change for a thumb that the page moved during the drag. A key step from
// there starts at 8.7 s.
TEST(EditorWindow, AClampedSliderDragIsSavedAndItsThumbShowsTheProjectsValue) {
    RealWindow w;
    ASSERT_NO_FATAL_FAILURE(w.start());
    ASSERT_TRUE(w.wait_for_painting(w.shots / "editor-clamp-0.png")) << "the recording never painted";
    w.click(kFirstZoom.x, kFirstZoom.y);  // on the timeline: its panel opens in the inspector
    fs::path panel = w.shots / "editor-zoom-panel.png";
    ASSERT_TRUE(eventually([&] { return w.shoot(panel) && w.region_changed(w.shots / "editor-clamp-0.png", panel, kInspector); }))
        << "the zoom panel never showed";
    const auto at = [](double x) { return std::to_string(static_cast<int>(x)); };
    w.x("xdotool", {"mousemove", "--window", w.id, at(kStartTrack.x), at(kStartTrack.y), "mousedown", "1"});
    for (int step = 1; step <= 12; ++step)
        w.x("xdotool", {"mousemove", "--window", w.id, at(kStartTrack.x + step * kStartTrack.width / 12.0),
                             at(kStartTrack.y)});
    w.x("xdotool", {"mouseup", "1"});
    EXPECT_TRUE(eventually([&] {
        auto zooms = w.zooms_on_disk();
        return zooms.size() == 2 && std::abs(zooms[0].start - 8.7) < 1e-6 && std::abs(zooms[0].end - 9) < 1e-6;
    })) << "the drag was not saved";
    w.key("Left");
    EXPECT_TRUE(eventually([&] {
        auto zooms = w.zooms_on_disk();
        return zooms.size() == 2 && std::abs(zooms[0].start - 8.65) < 1e-6;
    })) << "the key step did not start from the project's 8.7 s";
}

// Where things are in the 1280 × 820 window (CSS pixels are the display's).
constexpr int add_music_x = 854, add_music_y = 677;       // the timeline's "+ Music"
constexpr int picker_heading_x = 432, picker_heading_y = 314;
// Under the sidebar's row: dimmed while the picker is open, whatever the editor shows.
constexpr RealWindow::Box dimmed_box = {20, 320, 220, 150};

// The music picker opened again and again in the real window: its search box has the keys at
// every opening (typed letters that are the editor's shortcuts for a zoom, a hidden area, the
// music and a split change nothing behind it), Enter picks the row the query found, and Escape
// closes it, also when a click inside the picker took the focus from the search box.
TEST(WindowInput, TheMusicPickerHasTheKeysAtEveryOpeningAndEscapeClosesIt) {
    RealWindow w;
    ASSERT_NO_FATAL_FAILURE(w.start());
    fs::path songs = w.root / "songs";
    fs::create_directories(songs);
    make_song(songs / "Morning walk.mp3", 4);
    make_song(songs / "Hazymoons.mp3", 4);
    ::setenv("QUORVANE_LIBRARY", (w.root / "shared").c_str(), 1);
    ASSERT_TRUE(shellworks::library::add_library_files({songs / "Morning walk.mp3", songs / "Hazymoons.mp3"}));
    fs::path closed = w.shots / "picker-closed.png";
    ASSERT_TRUE(w.wait_for_painting(closed)) << "the recording never painted on the stage; see " << closed;
    const Edits at_start = edits_of(w.take());
    ASSERT_EQ(at_start, (Edits{2, 2, 1, 1}));

    // The first opening; Escape closes it, and the editor's keys work again.
    w.click(add_music_x, add_music_y);
    ASSERT_TRUE(w.wait_for_change(closed, dimmed_box, w.shots / "picker-open.png")) << "the picker never showed";
    w.key("Escape");
    ASSERT_TRUE(w.wait_for_same(closed, dimmed_box, w.shots / "picker-closed-1.png")) << "Escape left the picker open";
    w.key("h");
    ASSERT_TRUE(eventually([&] { return edits_of(w.take()).masks == 3; })) << "h added no hidden area";

    // The second opening: the query goes to the search box, not to the editor, and Enter
    // picks the one song it finds.
    w.click(add_music_x, add_music_y);
    ASSERT_TRUE(w.wait_for_change(closed, dimmed_box, w.shots / "picker-open-2.png")) << "the picker never showed again";
    w.x("xdotool", {"type", "--delay", "60", "hazymoons"});
    w.key("Return");
    ASSERT_TRUE(eventually([&] { return edits_of(w.take()).music == 2; })) << "Enter picked no song";
    auto project = core::Project::load(w.take() / "project.json");
    ASSERT_TRUE(project);
    EXPECT_TRUE(std::any_of(project->music.begin(), project->music.end(),
                            [](const core::Music& m) { return m.name == "Hazymoons"; }));
    EXPECT_EQ(edits_of(w.take()), (Edits{2, 3, 2, 1})) << "a typed letter reached the editor's shortcuts";
    ASSERT_TRUE(w.wait_for_same(closed, dimmed_box, w.shots / "picker-closed-2.png")) << "the pick left the picker open";

    // The third opening: a click on the picker's heading takes the focus from the search box;
    // the letters still reach nothing behind it, and Escape closes it.
    w.click(add_music_x, add_music_y);
    ASSERT_TRUE(w.wait_for_change(closed, dimmed_box, w.shots / "picker-open-3.png")) << "the picker never showed again";
    w.click(picker_heading_x, picker_heading_y);
    w.x("xdotool", {"type", "--delay", "60", "zhms"});
    w.key("Escape");
    ASSERT_TRUE(w.wait_for_same(closed, dimmed_box, w.shots / "picker-closed-3.png")) << "Escape left the picker open";
    w.key("h");
    ASSERT_TRUE(eventually([&] { return edits_of(w.take()).masks >= 4; })) << "h added no hidden area";
    EXPECT_EQ(edits_of(w.take()), (Edits{2, 4, 2, 1})) << "a typed letter reached the editor's shortcuts";
}

// The sidebar's edge in the real window: a drag stores the width, a double-click on the edge
// takes the stored width away.
TEST(WindowInput, ADoubleClickOnTheSidebarEdgeResetsTheStoredWidth) {
    RealWindow w;
    // Two clicks are one double-click when the second comes within GTK's double-click time
    // (400 ms by default) of the first. On a loaded machine the test's two clicks can arrive
    // further apart than that, so the window's GTK is given ten seconds: the gesture stays a
    // double-click however slowly it is delivered, and the drag before it is too far away to
    // join it.
    fs::create_directories(w.root / "config" / "gtk-3.0");
    ASSERT_TRUE(base::write_file_atomic(w.root / "config" / "gtk-3.0" / "settings.ini",
                                        "[Settings]\ngtk-double-click-time=10000\n")
                    .has_value());
    ASSERT_NO_FATAL_FAILURE(w.start());
    fs::path before = w.shots / "sidebar-260.png";
    ASSERT_TRUE(w.wait_for_painting(before)) << "the recording never painted on the stage; see " << before;

    // Pressed on the edge (its middle is the sidebar's 260 px), moved 80 px right in small
    // steps until the sidebar follows, released.
    fs::path wide = w.shots / "sidebar-340.png";
    ASSERT_TRUE(w.drag_sidebar_edge(before, wide)) << "the sidebar never followed the pointer; see " << wide;
    ASSERT_TRUE(eventually([&] { return w.settings_on_disk().find("\"sidebar_width\": 340.0") != std::string::npos; }))
        << w.settings_on_disk();

    // A double-click on the edge, now at 340 px.
    w.pointer(340, 400, {"click", "--repeat", "2", "--delay", "80", "1"});
    EXPECT_TRUE(eventually([&] { return w.settings_on_disk().find("\"sidebar_width\": null") != std::string::npos; }))
        << w.settings_on_disk();
    // The pointer then leaves, as a person's would: the page keeps the edge's hover look until
    // the pointer moves, wherever the edge went; and a drag still going would follow it.
    w.pointer(700, 600);
    EXPECT_TRUE(w.wait_for_same(before, RealWindow::kSidebarGrip, w.shots / "sidebar-reset.png"))
        << "the sidebar kept its width";
    EXPECT_NE(w.settings_on_disk().find("\"sidebar_width\": null"), std::string::npos) << w.settings_on_disk();
}

// A take that an assistant imports through the real `vesperlark mcp` while the window runs is
// listed in the sidebar once the watcher has seen it, and its row opens it.
TEST(WindowInput, ATakeImportedThroughMcpWhileTheWindowRunsIsListedAndOpens) {
    RealWindow w;
    ASSERT_NO_FATAL_FAILURE(w.start());
    fs::path before = w.shots / "sidebar-one-take.png";
    ASSERT_TRUE(w.wait_for_painting(before)) << "the recording never painted on the stage; see " << before;

    // A magenta video of its own, which the showcase take never shows.
    fs::path source = w.root / "Zephyr demo.mp4";
    run_ok("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=magenta:size=640x360:rate=30:duration=3", "-c:v",
                      "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", source.string()});
    std::string requests =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"window-test","version":"1"}}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"import_video","arguments":{"file":")" +
        source.string() + R"("}}})" "\n";
    auto env = w.environment();
    auto served = base::run({.program = VESPERLARK_BIN, .arguments = {"mcp"}, .input = requests, .environment = env});
    ASSERT_TRUE(served);
    ASSERT_TRUE(served->status.success()) << served->errors;
    fs::path imported = w.root / "library" / "Zephyr demo";
    ASSERT_TRUE(fs::exists(imported / "project.json")) << served->output;

    // Sorted by name, greatest first: the new take is the first row, above the showcase's.
    const RealWindow::Box rows = {20, 235, 220, 140};
    fs::path listed = w.shots / "sidebar-two-takes.png";
    ASSERT_TRUE(w.wait_for_change(before, rows, listed)) << "the imported take was never listed; see " << listed;
    w.click(100, 250);
    fs::path opened = w.shots / "imported-open.png";
    ASSERT_TRUE(eventually(
        [&] { return w.shoot(opened) && w.colour_shown(opened, 255, 0, 255) && !RealWindow::video_painted(opened); }, 3min))
        << "its row never opened the imported take; see " << opened;
    w.key("h");
    EXPECT_TRUE(eventually([&] { return edits_of(imported).masks == 1; })) << "h added no hidden area to it";
}

// ---- Two writers of one take: the window and an assistant's `vesperlark mcp`

// One tool call through a `vesperlark mcp` of its own, as an assistant's client makes it: the
// tool's result when it answered without an error (the edit is then acknowledged).
std::optional<base::json::Value> mcp_tool(const RealWindow& w, const std::string& tool, const base::json::Value& arguments) {
    std::string requests =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"window-test","version":"1"}}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":")" +
        tool + R"(","arguments":)" + base::json::to_compact(arguments) + "}}\n";
    auto served = base::run({.program = VESPERLARK_BIN, .arguments = {"mcp"}, .input = requests, .environment = w.environment()});
    if (!served || !served->status.success()) return std::nullopt;
    std::string_view out = served->output;
    while (!out.empty()) {
        size_t end = out.find('\n');
        auto message = base::json::parse(out.substr(0, end));
        out = end == std::string_view::npos ? std::string_view() : out.substr(end + 1);
        if (!message) continue;
        const base::json::Value* id = message->find("id");
        if (!id || !id->is_number() || id->as_double() != 2) continue;
        const base::json::Value* result = message->find("result");
        if (!result) return std::nullopt;
        if (const base::json::Value* failed = result->find("isError"); failed && failed->is_bool() && failed->as_bool())
            return std::nullopt;
        return *result;
    }
    return std::nullopt;
}

constexpr const char* kTakeName = "2025-05-01 10.00.00";

// A hidden area of its own for round `n`: a place and a time no other round uses.
core::Mask assistants_mask(int n) {
    return {.start = 1 + 0.5 * n, .end = 2 + 0.5 * n, .x = 0.02f + 0.01f * n, .y = 0.05f, .w = 0.1f, .h = 0.1f};
}

// set_masks adding that hidden area; whether the assistant was told it is saved.
bool assistant_adds(const RealWindow& w, const core::Mask& m) {
    base::json::Value area = base::json::Value::object();
    area["start"] = m.start;
    area["end"] = m.end;
    area["x"] = static_cast<double>(m.x);
    area["y"] = static_cast<double>(m.y);
    area["w"] = static_cast<double>(m.w);
    area["h"] = static_cast<double>(m.h);
    base::json::Value add = base::json::Value::array();
    add.push_back(std::move(area));
    base::json::Value arguments = base::json::Value::object();
    arguments["take"] = kTakeName;
    arguments["add"] = std::move(add);
    return mcp_tool(w, "set_masks", arguments).has_value();
}

std::optional<core::Project> project_on_disk(const RealWindow& w) {
    auto p = core::Project::load(w.take() / "project.json");
    return p ? std::optional(std::move(*p)) : std::nullopt;
}

bool has_mask(const core::Project& p, const core::Mask& m) {
    // The tool keeps the numbers it was given; compared within a float's rounding.
    return std::any_of(p.masks.begin(), p.masks.end(), [&](const core::Mask& k) {
        return std::abs(k.start - m.start) < 1e-6 && std::abs(k.end - m.end) < 1e-6 && std::abs(k.x - m.x) < 1e-6f;
    });
}

// The style panel's two plain-colour swatches (the last two of the Background row).
constexpr struct {
    int x, y;
} kSolidSwatch[2] = {{1187, 233}, {1221, 233}};
constexpr int undo_x = 909, undo_y = 677;
// The hidden-areas lane of the timeline from 7 s to 11 s, where the rounds' areas show.
constexpr RealWindow::Box kMaskLane = {530, 760, 220, 20};

// Rounds of an assistant's acknowledged addition and, a short random while later, a click in
// the window that saves: at the end project.json holds every acknowledged addition and the
// window's last choice, whether the window had seen the assistant's write before its own or not.
TEST(TwoWriters, EveryAcknowledgedAdditionAndTheWindowsClicksAreKept) {
    RealWindow w;
    ASSERT_NO_FATAL_FAILURE(w.start());
    ASSERT_TRUE(w.wait_for_painting(w.shots / "two-writers-0.png")) << "the recording never painted";
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay_ms(0, 1400);
    std::vector<core::Mask> acknowledged;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        core::Mask m = assistants_mask(round);
        ASSERT_TRUE(assistant_adds(w, m)) << "set_masks failed";
        acknowledged.push_back(m);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
        const std::string colour(vesperlark::editor::panels::SOLID_SWATCHES[round % 2]);
        w.click(kSolidSwatch[round % 2].x, kSolidSwatch[round % 2].y);
        ASSERT_TRUE(eventually([&] {
            auto p = project_on_disk(w);
            return p && p->style.background == core::Background::color(colour);
        })) << "the click saved no background";
        auto p = project_on_disk(w);
        ASSERT_TRUE(p);
        for (const core::Mask& kept : acknowledged) EXPECT_TRUE(has_mask(*p, kept)) << "an acknowledged area was lost";
    }
    auto p = project_on_disk(w);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->masks.size(), 2 + acknowledged.size()) << "the take's own two and every round's";
}

// A drag of the Padding slider is under way when the assistant's addition lands: the window
// shows the new hidden area during the drag, the drag goes on, and letting go saves the
// padding beside the assistant's area.
TEST(TwoWriters, AnAdditionDuringADragIsShownAndKeptWhenTheDragEnds) {
    RealWindow w;
    ASSERT_NO_FATAL_FAILURE(w.start());
    fs::path before = w.shots / "two-writers-drag-0.png";
    ASSERT_TRUE(w.wait_for_painting(before)) << "the recording never painted";
    // The Padding thumb at 6 %, then along its track to the right in small steps.
    const int thumb_x = 1111, track_y = 326;
    w.pointer(thumb_x, track_y, {"mousedown", "1"});
    for (int step = 1; step <= 4; ++step) w.pointer(thumb_x + step * 10, track_y);
    core::Mask m = assistants_mask(14);  // 8 s to 9 s: in the lane's box
    ASSERT_TRUE(assistant_adds(w, m)) << "set_masks failed";
    EXPECT_TRUE(w.wait_for_change(before, kMaskLane, w.shots / "two-writers-drag-adopted.png"))
        << "the assistant's area never showed during the drag";
    for (int step = 5; step <= 8; ++step) w.pointer(thumb_x + step * 10, track_y);
    w.pointer(thumb_x + 80, track_y, {"mouseup", "1"});
    ASSERT_TRUE(eventually([&] {
        auto p = project_on_disk(w);
        return p && p->style.padding > 0.07f;
    })) << "letting go saved no padding";
    auto p = project_on_disk(w);
    ASSERT_TRUE(p);
    EXPECT_TRUE(has_mask(*p, m)) << "the drag's save lost the assistant's area";
    EXPECT_EQ(p->masks.size(), 3u);
}

// Undo after the assistant's addition was shown takes back the window's background choice and
// leaves the assistant's area where it is.
TEST(TwoWriters, UndoAfterAnOutsideChangeTakesBackOnlyTheWindowsStep) {
    RealWindow w;
    ASSERT_NO_FATAL_FAILURE(w.start());
    fs::path before = w.shots / "two-writers-undo-0.png";
    ASSERT_TRUE(w.wait_for_painting(before)) << "the recording never painted";
    const core::Background original = project_on_disk(w).value().style.background;
    w.click(kSolidSwatch[1].x, kSolidSwatch[1].y);
    const std::string dark(vesperlark::editor::panels::SOLID_SWATCHES[1]);
    ASSERT_TRUE(eventually([&] {
        auto p = project_on_disk(w);
        return p && p->style.background == core::Background::color(dark);
    })) << "the click saved no background";
    fs::path chosen = w.shots / "two-writers-undo-1.png";
    ASSERT_TRUE(w.shoot(chosen));
    core::Mask m = assistants_mask(14);
    ASSERT_TRUE(assistant_adds(w, m)) << "set_masks failed";
    ASSERT_TRUE(w.wait_for_change(chosen, kMaskLane, w.shots / "two-writers-undo-adopted.png"))
        << "the assistant's area never showed";
    w.click(undo_x, undo_y);
    ASSERT_TRUE(eventually([&] {
        auto p = project_on_disk(w);
        return p && p->style.background == original;
    })) << "Undo brought back no background";
    auto p = project_on_disk(w);
    ASSERT_TRUE(p);
    EXPECT_TRUE(has_mask(*p, m)) << "Undo took back the assistant's area";
    EXPECT_EQ(p->masks.size(), 3u);
}

// A tmpfs of the given size over `folder` for the length of a test (we run as root).
struct SmallDisk {
    fs::path folder;
    bool mounted = false;
    SmallDisk(fs::path over, const std::string& size) : folder(std::move(over)) {
        fs::create_directories(folder);
        auto m = base::run({.program = "mount", .arguments = {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", folder.string()}});
        mounted = m && m->status.success();
    }
    // Fills it to its last byte: every write after this fails with "No space left on device".
    void fill() const {
        (void)base::run({.program = "dd", .arguments = {"if=/dev/zero", "of=" + (folder / "filler").string(), "bs=64k"}});
    }
    ~SmallDisk() {
        if (mounted) (void)base::run({.program = "umount", .arguments = {"-l", folder.string()}});
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
};

// The sidebar's edge dragged while the data folder's disk is full: the width can't be saved,
// the window says so in a banner and the sidebar goes back to the stored (default) width.
TEST(TwoWriters, ASettingsSaveOnAFullDiskIsToldAndTheStoredWidthComesBack) {
    if (::getuid() != 0) GTEST_SKIP() << "mounting the small disk needs root";
    RealWindow w;
    SmallDisk disk(w.data_folder(), "64m");
    ASSERT_TRUE(disk.mounted) << "the tmpfs wasn't mounted";
    ASSERT_NO_FATAL_FAILURE(w.start());
    fs::path before = w.shots / "settings-full-0.png";
    ASSERT_TRUE(w.wait_for_painting(before)) << "the recording never painted on the stage; see " << before;
    const std::string stored = w.settings_on_disk();
    disk.fill();

    // As a person drags it: pressed on the edge at 260 px, moved until the sidebar follows.
    fs::path wide = w.shots / "settings-full-340.png";
    ASSERT_TRUE(w.drag_sidebar_edge(before, wide)) << "the sidebar never followed the pointer; see " << wide;
    w.pointer(700, 600);

    // The banner above the stage, where the main area was blank.
    const RealWindow::Box banner = {300, 84, 680, 30};
    fs::path told = w.shots / "settings-full-told.png";
    EXPECT_TRUE(w.wait_for_change(before, banner, told)) << "no banner told of the failed save; see " << told;
    // The sidebar's border line is back at 260 px, low in the window where no banner reaches.
    EXPECT_TRUE(eventually([&] {
        return w.shoot(told) && RealWindow::colour_at(told, 259, 760, 212, 212, 216);
    })) << "the sidebar kept the width that wasn't saved; see " << told;
    EXPECT_EQ(w.settings_on_disk(), stored) << "settings.json is whole and as it was";
}

// The take's transcript, as a transcription left it: two chapters.
core::Transcript spoken_transcript() {
    return {.language = "en",
            .model = "zephra china",
            .segments = {{0.5, 4.0, "Here is the demo.", core::Speaker::You}, {6.0, 14.0, "And how it ends.", core::Speaker::You}},
            .chapters = {{0, "Start"}, {10, "Later"}}};
}

// The inspector scrolled to its end, where the transcript panel's chapter rows are.
void scroll_inspector_down(const RealWindow& w) {
    w.pointer(1150, 500);
    for (int i = 0; i < 30; ++i) w.x("xdotool", {"click", "5"});
}

// The assistant's set_chapters, then a title typed into the panel: transcript.json holds the
// assistant's chapters with the person's title, and the segments as they were.
TEST(TwoWriters, AChapterTitleTypedAfterTheAssistantsChaptersGoesOntoThem) {
    RealWindow w;
    fs::create_directories(w.take());
    ASSERT_TRUE(spoken_transcript().to_json(w.take() / "transcript.json"));
    ASSERT_NO_FATAL_FAILURE(w.start());
    ASSERT_TRUE(w.wait_for_painting(w.shots / "transcript-0.png")) << "the recording never painted";
    scroll_inspector_down(w);
    fs::path rows = w.shots / "transcript-rows-2.png";
    ASSERT_TRUE(w.wait_for_change(w.shots / "transcript-0.png", kInspector, rows)) << "the inspector never scrolled";

    base::json::Value chapters = base::json::Value::array();
    for (auto [start, title] : {std::pair{0.0, "Welcome"}, std::pair{5.0, "Setup"}, std::pair{12.0, "Wrap-up"}}) {
        base::json::Value chapter = base::json::Value::object();
        chapter["start"] = start;
        chapter["title"] = title;
        chapters.push_back(std::move(chapter));
    }
    base::json::Value arguments = base::json::Value::object();
    arguments["take"] = kTakeName;
    arguments["chapters"] = std::move(chapters);
    ASSERT_TRUE(mcp_tool(w, "set_chapters", arguments)) << "set_chapters failed";
    // The rows of the panel, from the first chapter's down past a third.
    const RealWindow::Box chapter_rows = {1030, 380, 240, 100};
    ASSERT_TRUE(w.wait_for_change(rows, chapter_rows, w.shots / "transcript-rows-3.png"))
        << "the panel never showed the assistant's chapters";

    // The second row's title field (5 s, "Setup"): all of it replaced, then Enter.
    w.click(1158, 422);
    w.key("ctrl+a");
    w.x("xdotool", {"type", "--delay", "40", "Getting set up"});
    w.key("Return");
    const std::vector<core::Chapter> expected = {{0, "Welcome"}, {5, "Getting set up"}, {12, "Wrap-up"}};
    EXPECT_TRUE(eventually([&] {
        auto t = core::Transcript::load(w.take() / "transcript.json");
        return t && t->chapters == expected;
    })) << "the typed title isn't on the assistant's chapters in transcript.json";
    auto t = core::Transcript::load(w.take() / "transcript.json");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->segments, spoken_transcript().segments);
    EXPECT_TRUE(w.shoot(w.shots / "transcript-titled.png"));
}

// ---- What the preview shows against what the export writes

// The test picture of stage_frames.py, 12 s at 30 frames a second with a keyframe every 250
// frames: a frame counter on top, eight colour patches, a checkerboard with a blurred hidden
// area over part of it and, from 5 s, a solid one over another part. The output frame is
// magenta around the picture, with square corners and no shadow, so that a picture of the
// display and an exported frame are found and read alike. `tags`: the encoder's colour
// options; none leaves the picture untagged, as many outside videos are.
void make_picture_take(const fs::path& folder, const std::vector<std::string>& tags) {
    fs::create_directories(folder);
    const fs::path still = folder.parent_path() / "still.png";
    run_ok("/usr/bin/python3", {SOURCE_DIR "/app/editor/tests/data/stage_frames.py", "still", still.string()});
    std::string filter;
    for (int b = 0; b < 10; ++b)
        filter += fmt::format("drawbox=x=iw*{0}/10:y=0:w=iw/10:h=ih*0.12:color=white:t=fill:"
                              "enable='mod(floor(n/pow(2\\,{0}))\\,2)',",
                              b);
    filter += "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p";
    std::vector<std::string> args = {"-v", "error", "-y", "-loop", "1", "-framerate", "30", "-i", still.string(), "-t",
                                     "12", "-vf", filter, "-c:v", "libx264", "-preset", "ultrafast", "-qp", "10", "-g",
                                     "250", "-keyint_min", "250", "-sc_threshold", "0"};
    args.insert(args.end(), tags.begin(), tags.end());
    args.push_back((folder / "screen.mov").string());
    run_ok("ffmpeg", args);
    core::Project p = core::Project::create(12, 1920, 1080, core::EventLog{});
    p.style.background = core::Background::color("#ff00ff");
    p.style.radius = 0;
    p.style.shadow = false;
    p.masks = {core::Mask{.start = 0, .end = 12, .x = 0.55f, .y = 0.62f, .w = 0.35f, .h = 0.3f, .cover = core::Cover::Blur},
               core::Mask{.start = 5, .end = 12, .x = 0.05f, .y = 0.62f, .w = 0.25f, .h = 0.3f}};
    ASSERT_TRUE(p.save(folder / "project.json").has_value());
}

const std::vector<std::string> kUntagged = {
    "-bsf:v", "h264_metadata=colour_primaries=2:transfer_characteristics=2:matrix_coefficients=2"};
const std::vector<std::string> kTaggedBt709 = {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709",
                                               "-color_range", "tv"};

// What stage_frames.py reads from a picture.
struct StageReading {
    bool found = false;
    int counter = -1;
    std::vector<std::array<double, 3>> patches;
    double blur_mean = 0, blur_spread = 0, bare_spread = 0;
    bool solid = false;
};
StageReading read_stage(const fs::path& picture) {
    StageReading r;
    auto ran = base::run({.program = "/usr/bin/python3",
                          .arguments = {SOURCE_DIR "/app/editor/tests/data/stage_frames.py", "read", picture.string()}});
    if (!ran || !ran->status.success()) return r;
    auto v = base::json::parse(ran->output);
    if (!v || !(*v)["found"].as_bool()) return r;
    r.found = true;
    r.counter = static_cast<int>((*v)["counter"].as_double());
    for (const auto& patch : (*v)["patches"].as_array())
        r.patches.push_back({patch.as_array()[0].as_double(), patch.as_array()[1].as_double(), patch.as_array()[2].as_double()});
    r.blur_mean = (*v)["blur_mean"].as_double();
    r.blur_spread = (*v)["blur_spread"].as_double();
    r.bare_spread = (*v)["bare_spread"].as_double();
    r.solid = (*v)["solid"].as_bool();
    return r;
}

// The display's picture once the stage shows `frame` in two pictures running.
bool wait_for_frame(const RealWindow& w, int frame, const fs::path& to, StageReading& seen) {
    return eventually([&] {
        if (!w.shoot(to)) return false;
        StageReading first = read_stage(to);
        if (!first.found || first.counter != frame) return false;
        if (!w.shoot(to)) return false;
        seen = read_stage(to);
        return seen.found && seen.counter == frame;
    });
}

// The exported frame `index` as an RGB picture, read as the export tags it.
fs::path exported_frame(const fs::path& take, const fs::path& video, int index) {
    fs::path to = take.parent_path() / fmt::format("export-{}.png", index);
    run_ok("ffmpeg", {"-v", "error", "-y", "-i", video.string(), "-vf",
                      fmt::format("select=eq(n\\,{}),scale=in_color_matrix=bt709:in_range=tv,format=rgb24", index),
                      "-frames:v", "1", to.string()});
    return to;
}

fs::path export_of(const fs::path& take) {
    fs::path out = take.parent_path() / "export.mp4";
    vesperlark::exporting::ExportProgress progress;
    std::atomic<bool> cancel{false};
    auto done = vesperlark::exporting::export_take_folder(take, out, {}, progress, cancel);
    EXPECT_TRUE(done.has_value()) << (done ? "" : done.error().message);
    return out;
}

// A paused picture at 3 s against the exported frame at 3 s: the same frame, each colour
// patch within a few levels (an untagged 1080p recording as a tagged one), and the blurred
// area alike: as bright, and the checkerboard under it showing through as much.
void expect_preview_like_export(const std::vector<std::string>& tags, const std::string& name) {
    RealWindow w;
    w.make_take = [&](const fs::path& folder) { make_picture_take(folder, tags); };
    ASSERT_NO_FATAL_FAILURE(w.start());
    auto probed = vesperlark::tools::probe_media("ffmpeg", w.take() / "screen.mov");
    ASSERT_TRUE(probed.has_value());
    ASSERT_EQ(probed->untagged(), tags.empty() || tags == kUntagged) << probed->matrix;

    StageReading preview;
    ASSERT_TRUE(wait_for_frame(w, 0, w.shots / (name + "-0.png"), preview)) << "the recording never painted";
    w.click(1150, 700);  // the inspector: the page has the keys
    for (int i = 0; i < 3; ++i) w.key("Right");
    fs::path shot = w.shots / (name + "-3s.png");
    ASSERT_TRUE(wait_for_frame(w, 90, shot, preview)) << "the stage never showed frame 90; see " << shot;

    const StageReading exported = read_stage(exported_frame(w.take(), export_of(w.take()), 90));
    ASSERT_TRUE(exported.found);
    EXPECT_EQ(exported.counter, 90);
    ASSERT_EQ(preview.patches.size(), exported.patches.size());
    for (size_t k = 0; k < preview.patches.size(); ++k)
        for (size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(preview.patches[k][c], exported.patches[k][c], 6) << name << ": patch " << k << ", channel " << c;
    // The pattern shows through the export's blur, smoothed; the preview's shows as much.
    EXPECT_GT(exported.blur_spread, 0.2 * exported.bare_spread);
    EXPECT_LT(exported.blur_spread, 0.9 * exported.bare_spread);
    EXPECT_NEAR(preview.blur_spread, exported.blur_spread, 0.2 * exported.bare_spread) << name;
    EXPECT_NEAR(preview.blur_mean, exported.blur_mean, 12) << name;
}

TEST(EditorWindow, AnUntaggedRecordingShowsAsItExports) { expect_preview_like_export(kUntagged, "untagged"); }
TEST(EditorWindow, ATaggedRecordingShowsAsItExports) { expect_preview_like_export(kTaggedBt709, "tagged"); }

// Paused seeks on a recording with a keyframe every 250 frames, forwards and back, into the
// middle of a group of frames: the stage ends on the frame the export shows at that time, and
// the overlays never run ahead of the picture: while the old picture shows, the solid hidden
// area (shown from 4.8 s) is as it was over it; it may follow the new picture a moment later.
TEST(EditorWindow, PausedSeeksShowTheExportsFrameAndTheirOverlaysWaitForIt) {
    RealWindow w;
    w.make_take = [](const fs::path& folder) { make_picture_take(folder, kTaggedBt709); };
    ASSERT_NO_FATAL_FAILURE(w.start());
    StageReading seen;
    ASSERT_TRUE(wait_for_frame(w, 0, w.shots / "seeks-0.png", seen)) << "the recording never painted";
    w.click(1150, 700);
    struct Step {
        const char* key;
        int frame;  // the export's at the time the key moves to
    };
    const std::vector<Step> steps{{"Right", 30}, {"Right", 60},        {"Right", 90},      {"Right", 120},
                                  {"Right", 150}, {"shift+Right", 300}, {"Left", 270},      {"shift+Left", 120},
                                  {"Right", 150}, {"shift+Left", 0},    {"shift+Right", 150}};
    const auto solid_at = [](int frame) { return frame >= 144; };
    int step = 0, before = 0;
    for (const Step& s : steps) {
        ++step;
        w.key(s.key);
        fs::path shot = w.shots / fmt::format("seeks-{}.png", step);
        bool arrived = eventually([&] {
            if (!w.shoot(shot)) return false;
            StageReading r = read_stage(shot);
            if (!r.found) return false;
            if (r.counter == before && r.solid != solid_at(before)) {
                fs::path kept = w.shots / fmt::format("seeks-{}-ahead.png", step);
                fs::copy_file(shot, kept, fs::copy_options::overwrite_existing);
                ADD_FAILURE() << "step " << step << ": the overlay ran ahead of frame " << before << "; see " << kept;
            }
            return r.counter == s.frame && r.solid == solid_at(s.frame);
        });
        EXPECT_TRUE(arrived) << "step " << step << " (" << s.key << ") never showed frame " << s.frame
                             << " with its overlay; see " << shot;
        before = s.frame;
    }
}

// ---- An export under way when the program is told to end

// A plain two-minute take: long enough that its export still runs when the test acts.
void make_long_take(const fs::path& folder) {
    fs::create_directories(folder);
    run_ok("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=120", "-f",
                      "lavfi", "-i", "sine=frequency=440:duration=120", "-c:v", "libx264", "-preset", "ultrafast",
                      "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", (folder / "screen.mov").string()});
    ASSERT_TRUE(core::Project::create(120, 1280, 720, core::EventLog{}).save(folder / "project.json").has_value());
}

// The window's page processes: the children of `program` whose name is the web process's.
std::vector<pid_t> page_processes_of(pid_t program) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        auto status = base::read_file(entry.path() / "status");
        if (!status || status->find("Name:\tWebKitWebProces") != 0) continue;
        size_t at = status->find("\nPPid:\t");
        if (at != std::string::npos && std::atoi(status->c_str() + at + 7) == program) found.push_back(std::stoi(name));
    }
    return found;
}

// The page's process killed under an open editor with an edit made: the window loads its page
// again and shows what it showed (the take, its painted picture, the edit, the light look),
// and its clicks and keys save again. The program itself goes on, with its state.
TEST(EditorWindow, TheWindowComesBackWhenItsPageProcessIsKilled) {
    RealWindow w;
    ASSERT_NO_FATAL_FAILURE(w.start());
    fs::path opened = w.shots / "page-lost-0.png";
    ASSERT_TRUE(w.wait_for_painting(opened)) << "the recording never painted on the stage; see " << opened;
    ASSERT_TRUE(style_on_disk(w.take()).shadow);
    w.click(kShadow.x, kShadow.y);
    ASSERT_TRUE(eventually([&] { return !style_on_disk(w.take()).shadow; })) << "the click left the shadow on";
    // The page as it shows the edit, done painting.
    fs::path before = w.shots / "page-lost-before.png";
    ASSERT_TRUE(w.wait_for_change(opened, {1038, 537, 14, 14}, before)) << "the Shadow box never showed its click";

    std::vector<pid_t> pages = page_processes_of(w.program->pid());
    ASSERT_EQ(pages.size(), 1u) << "the window's page process was not found";
    ASSERT_EQ(::kill(pages[0], SIGKILL), 0);
    ASSERT_TRUE(eventually([&] {
        std::vector<pid_t> now = page_processes_of(w.program->pid());
        return now.size() == 1 && now[0] != pages[0];
    })) << "no page process came back";

    fs::path after = w.shots / "page-lost-after.png";
    EXPECT_TRUE(w.wait_for_painting(after)) << "the recording never painted again; see " << after;
    // The list of takes with its selected take, and the inspector with the unticked box.
    const RealWindow::Box kSidebar{0, 60, 280, 740}, kInspector{990, 60, 290, 740};
    EXPECT_TRUE(w.wait_for_same(before, kSidebar, w.shots / "page-lost-sidebar.png")) << "the take list shows otherwise";
    EXPECT_TRUE(w.wait_for_same(before, kInspector, w.shots / "page-lost-inspector.png")) << "the inspector shows otherwise";
    EXPECT_TRUE(RealWindow::light_look(after));

    // Clicks and the preview's keys reach the editor again and are saved.
    w.click(kShadow.x, kShadow.y);
    EXPECT_TRUE(eventually([&] { return style_on_disk(w.take()).shadow; })) << "a click after the reload saved nothing";
    ASSERT_EQ(w.masks_on_disk().size(), 2u);
    w.click(1150, 700);
    w.key("h");
    EXPECT_TRUE(eventually([&] { return w.masks_on_disk().size() == 3; })) << "h after the reload added no hidden area";
}

// Closing the window or SIGTERM, SIGINT or SIGHUP while an export runs: the program ends its
// export first, so no ffmpeg of it goes on writing, its staged file is gone and no half-made
// video is left, and the take is as it was.
TEST(WindowQuit, AnExportUnderWayEndsWithTheProgram) {
    struct Case {
        const char* what;
        int signal;  // 0: the window's close button
    };
    const Case cases[] = {{"window closed", 0}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RealWindow w;
        w.make_take = make_long_take;
        ASSERT_NO_FATAL_FAILURE(w.start());
        const fs::path library = w.root / "library";
        const std::string project_before = base::read_file(w.take() / "project.json").value_or("");
        fs::path opened = w.shots / "quit-opened.png";
        ASSERT_TRUE(w.wait_for_painting(opened)) << "the take never opened; see " << opened;

        // The export panel is the inspector's last: scrolled to, its button clicked, and the
        // name dialog (its shade over the page) answered with Enter.
        w.pointer(1150, 600, {"click", "--repeat", "20", "5"});
        fs::path asked = w.shots / "quit-dialog.png";
        w.click(1150, 788);
        ASSERT_TRUE(eventually([&] { return w.shoot(asked) && !RealWindow::light_look(asked); })) << "the export's name dialog never opened; see " << asked;
        w.key("Return");
        ASSERT_TRUE(eventually([&] { return staged_export(library).has_value(); })) << "the export never started writing";

        const pid_t pid = w.program->pid();
        if (c.signal == 0) {
            auto closed = base::run({.program = "/usr/bin/python3",
                                     .arguments = {SOURCE_DIR "/app/tests/data/close_window.py", w.id},
                                     .environment = {{"DISPLAY", w.display}}});
            ASSERT_TRUE(closed && closed->status.success());
        } else {
            w.program->kill(c.signal);
        }
        auto ended = w.program->wait();
        w.program.reset();
        ASSERT_TRUE(ended);
        EXPECT_TRUE(ended->exited) << "killed by signal " << ended->code;
        EXPECT_EQ(processes_under(library), std::vector<std::string>{}) << "pid " << pid;
        EXPECT_EQ(staged_export(library), std::nullopt);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(library)) names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{w.take().filename().string()});
        EXPECT_EQ(base::read_file(w.take() / "project.json").value_or(""), project_before);
    }
}

}  // namespace
