// The blanks and music panels with the take's sound analysis: the loudness measured with the
// real ffmpeg from recordings with a pause, without sound, or read from loudness.json.
#include <gtest/gtest.h>

#include "app/editor/items.hpp"
#include "app/editor/operations.hpp"
#include "app/editor/panels/controls.hpp"
#include "app/editor/panels/sound_analysis.hpp"
#include "app/editor/panels/tests/panels_test_support.hpp"
#include "app/store/loudness_cache.hpp"

namespace {

using namespace panels_test;
using namespace vesperlark::editor::panels;
using Kind = editor::SoundAnalysis::Kind;
namespace fs = std::filesystem;

// A 4 s recording whose tone stops from 1 s to 2.5 s; or one without any sound.
void make_paused_recording(const fs::path& path, bool sound = true) {
    // The synthetic picture goes in as the first input; the tone, when there is one, must follow
    // as the second before any output option, since ffmpeg ties options to the next file named.
    std::vector<std::string> args = {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x90:rate=30:duration=4"};
    // Without the tone the file has a picture stream alone, with no audio stream to measure. That
    // is the case behind the NoSound test.
    if (sound)
        args.insert(args.end(), {"-f", "lavfi", "-i",
                                 "aevalsrc=exprs='if(between(t,1,2.5),0,0.5*sin(2*PI*440*t))':s=48000:d=4", "-c:a",
                                 "aac"});
    // The path has to come last, so that the codec options before it apply to the output.
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-shortest",
                             path.string()});
    run_ok("ffmpeg", args);
}

// A bench whose screen.mov is replaced by the recording with the pause, or by the one without
// sound. The base class makes the take first, then the recording is written over it, then its
// loudness is optionally measured, and at last the analysis status is read again from the folder.
struct BlanksBench : Bench {
    BlanksBench(const char* tag, bool sound, bool measured, const std::function<void(core::Project&)>& arrange = nullptr)
        : Bench(tag, 4, arrange) {
        make_paused_recording(take.folder / "screen.mov", sound);
        if (measured) {
            // The result is checked twice: the outer value says that nothing failed, the inner one
            // that there was a loudness to hand back.
            auto written = vesperlark::store::write_loudness_cache(take.folder);
            EXPECT_TRUE(written.has_value() && written->has_value());
        }
        // The base class took its status before this recording and its loudness.json were there.
        // The new signal must be in place before mount_panel, which hands the signal on to the
        // panel.
        analysis = ui::Signal<editor::SoundAnalysis>(editor::initial_sound_analysis(take.folder));
    }
    void mount_panel() { mount(ui::component(BlanksPanel, BlanksPanelProps{state, take.folder, analysis})); }
    // Returns at once when the status isn't Listening, so the tests tick the box, or mount with
    // blanks set, before they call it. The status can change ahead of the page, which is why a
    // settle follows each call.
    bool wait_for_outcome() {
        return run_until(*page, [&] { return analysis.peek().kind != Kind::Listening; });
    }
    // Looks the box up anew on each call, so no test holds on to an id from before a render.
    uint32_t box() const { return check(*page, "Cut the pauses"); }
};

// The tone is away from 1 s to 2.5 s and the cut leaves 0.25 s of quiet at each end: 1 + 0.25 =
// 1.25 and 2.5 - 0.25 = 2.25. The tolerance of 0.1 s allows for the steps of the measurement and
// the codec's edges.
void expect_the_pause(const std::vector<core::Cut>& cuts) {
    // A failed ASSERT leaves just this helper, before the index below could run past an empty
    // list; the calling test goes on.
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_NEAR(cuts[0].start, 1.25, 0.1);
    EXPECT_NEAR(cuts[0].end, 2.25, 0.1);
    EXPECT_FALSE(cuts[0].keep);
}

// Walks one bench through on, changed parameters, off and on again. Each part starts from the
// project the last one left, so the order of the steps and the undo counts depend on each other.
TEST(BlanksPanel, WithTheLoudnessKnownTheBoxCutsThePausesAtOnce) {
    BlanksBench b("blanks-known", true, true);
    ASSERT_EQ(b.analysis.peek().kind, Kind::Done);
    b.mount_panel();
    EXPECT_EQ(b.page->text_of(b.page->get({.tag = "h2"})), "Blanks");
    EXPECT_EQ(attr_of(*b.page, b.page->get({.tag = "div"}), "class"), "blanks");
    EXPECT_EQ(prop_of(*b.page, b.box(), "checked"), "false");
    // The sliders are drawn only while the project has blank parameters, so their absence shows
    // that blank cutting is off.
    EXPECT_FALSE(find_slider(*b.page, "Silence below").has_value());
    tick(*b.page, b.box(), true);
    EXPECT_EQ(b.undo_steps(), 1u);
    core::Project saved = b.on_disk();
    ASSERT_TRUE(saved.blanks.has_value());
    EXPECT_EQ(*saved.blanks, core::default_blank_params());
    expect_the_pause(saved.cuts);
    EXPECT_EQ(slider_text(*b.page, "Silence below"), "-45 dB");
    EXPECT_EQ(slider_text(*b.page, "Pauses longer than"), "1.0 s");
    // Only the full length is pinned. The cut is about 1 s of 4 s, and a measured length a hair
    // under 3 s would be shown as 0:02 instead of 0:03.
    EXPECT_TRUE(b.page->text_of(b.page->find_all({.cls = "hint"}).back()).starts_with("1 cut · 0:04 → "));
    // A longer minimum finds no pause; one drag, one step.
    drag(*b.page, "Pauses longer than", {1.2, 1.8, 2.0});
    // The tick was the first step. The three values end in a single change event and add one more.
    EXPECT_EQ(b.undo_steps(), 2u);
    // The pause lasts about 1.5 s, so it still counts at 1.2 but no longer at 1.8 or 2.0, and the
    // last value decides.
    EXPECT_TRUE(b.on_disk().cuts.empty());
    EXPECT_EQ(b.on_disk().blanks->min_pause_secs, 2.0);
    // The minimum goes back to 1 s first, or the new threshold would have no pause to find. A sine
    // of amplitude 0.5 peaks about 6 dB under full scale, far above -30 dB, so the same stretch is
    // found as at -45 dB.
    drag(*b.page, "Pauses longer than", {1.0});
    drag(*b.page, "Silence below", {-30});
    EXPECT_EQ(b.on_disk().blanks->threshold_db, -30.0f);
    expect_the_pause(b.on_disk().cuts);
    // Off keeps the cuts in the file; on again finds them anew with the keep marks carried over.
    vesperlark::editor::toggle_cut_keep(b.state, 0);
    // The toggle is called on the state directly and not through a control, so the test has to end
    // the edit itself.
    editor::commit_edit(b.state);
    tick(*b.page, b.box(), false);
    EXPECT_FALSE(b.on_disk().blanks.has_value());
    ASSERT_EQ(b.on_disk().cuts.size(), 1u);
    EXPECT_FALSE(find_slider(*b.page, "Silence below").has_value());
    tick(*b.page, b.box(), true);
    ASSERT_EQ(b.on_disk().cuts.size(), 1u);
    EXPECT_TRUE(b.on_disk().cuts[0].keep);
    // The threshold was -30 dB before the box went off, so equality with the defaults shows that
    // nothing was remembered.
    EXPECT_EQ(*b.on_disk().blanks, core::default_blank_params()) << "switched off, the parameters went with it";
}

// Here the tick is only a request: the project stays as it was until the measurement ends, and
// then the parameters and the cuts arrive together.
TEST(BlanksPanel, WithoutTheLoudnessTheBoxMeasuresFirstThenCutsAsOneStep) {
    BlanksBench b("blanks-measure", true, false);
    ASSERT_EQ(b.analysis.peek().kind, Kind::Idle);
    b.mount_panel();
    tick(*b.page, b.box(), true);
    EXPECT_EQ(b.analysis.peek().kind, Kind::Listening);
    EXPECT_TRUE(disabled(*b.page, b.box()));
    EXPECT_EQ(prop_of(*b.page, b.box(), "checked"), "false") << "blank cutting waits for the loudness";
    EXPECT_EQ(b.page->text_of(b.page->get({.cls = "hint"})), "Listening to the recording…");
    EXPECT_EQ(b.undo_steps(), 0u);
    ASSERT_TRUE(b.wait_for_outcome());
    // The outcome is in the signal, but the box and the file are looked at after the page has
    // rendered it and run what follows from it.
    b.page->settle();
    ASSERT_EQ(b.analysis.peek().kind, Kind::Done) << b.analysis.peek().error;
    EXPECT_TRUE(fs::exists(b.take.folder / "loudness.json"));
    EXPECT_FALSE(disabled(*b.page, b.box()));
    EXPECT_EQ(prop_of(*b.page, b.box(), "checked"), "true");
    expect_the_pause(b.on_disk().cuts);
    EXPECT_EQ(b.undo_steps(), 1u);
    // One undo takes back the whole of it, as the parameters and the cuts were a single step.
    editor::undo_edit(b.state);
    EXPECT_FALSE(b.project().blanks.has_value());
}

TEST(BlanksPanel, BlankCuttingSetFromOutsideIsMeasuredAtOpen) {
    // Without cuts the measurement finds them; with cuts it only brings the loudness.
    for (bool with_cuts : {false, true}) {
        SCOPED_TRACE(with_cuts);
        // The arrangement is saved to project.json before the state is made, so the panel meets
        // the blank parameters on its first render, with no tick.
        BlanksBench b("blanks-outside", true, false, [&](core::Project& p) {
            p.blanks = core::BlankParams{-45, 1, 0.25};
            // This kept cut lies where the tone plays, from 3 s to 3.5 s. A fresh search would
            // give 1.25 s to 2.25 s instead, so an overwritten list can't go unnoticed.
            if (with_cuts) p.cuts = {{3.0, 3.5, true}};
        });
        b.mount_panel();
        EXPECT_EQ(b.analysis.peek().kind, Kind::Listening) << "started by the first render";
        EXPECT_EQ(prop_of(*b.page, b.box(), "checked"), "true");
        EXPECT_TRUE(disabled(*b.page, b.box()));
        EXPECT_TRUE(find_slider(*b.page, "Silence below").has_value());
        // Sliders moved before the loudness is known change nothing.
        drag(*b.page, "Silence below", {-50});
        EXPECT_EQ(b.project().blanks->threshold_db, -45.0f);
        ASSERT_TRUE(b.wait_for_outcome());
        b.page->settle();
        ASSERT_EQ(b.analysis.peek().kind, Kind::Done);
        if (with_cuts) {
            EXPECT_EQ(b.on_disk().cuts, (std::vector<core::Cut>{{3.0, 3.5, true}}));
            // Getting the loudness is no edit in itself; only the round that finds cuts adds an
            // undo step.
            EXPECT_EQ(b.undo_steps(), 0u);
        } else {
            expect_the_pause(b.on_disk().cuts);
            EXPECT_EQ(b.undo_steps(), 1u);
        }
    }
}

// The tick starts a measurement that ends without a loudness, so the request is dropped: no
// parameters, no undo step, and a box that can't be ticked again.
TEST(BlanksPanel, ARecordingWithoutSoundEndsNoSoundAndWritesNothing) {
    BlanksBench b("blanks-silent", false, false);
    b.mount_panel();
    tick(*b.page, b.box(), true);
    ASSERT_TRUE(b.wait_for_outcome());
    b.page->settle();
    EXPECT_EQ(b.analysis.peek().kind, Kind::NoSound) << b.analysis.peek().error;
    EXPECT_FALSE(fs::exists(b.take.folder / "loudness.json"));
    EXPECT_TRUE(disabled(*b.page, b.box()));
    EXPECT_EQ(b.page->text_of(b.page->get({.cls = "hint"})),
              "This recording has no sound, so there are no pauses to find.");
    EXPECT_FALSE(b.project().blanks.has_value());
    EXPECT_EQ(b.undo_steps(), 0u);
}

TEST(BlanksPanel, FailuresShowTheirTextAndAMissingFfmpegOffersHelpAndARetry) {
    BlanksBench b("blanks-failed", true, false);
    b.mount_panel();
    // The status is set by hand. Blank cutting is off and the box unticked, so no measurement is
    // running that could replace it.
    b.analysis.set(editor::SoundAnalysis::failed("Reading the sound: ffmpeg ended with status 1: bad data"));
    b.page->settle();
    EXPECT_EQ(b.page->text_of(b.page->get({.cls = "error"})), "Reading the sound: ffmpeg ended with status 1: bad data");
    EXPECT_FALSE(b.page->find({.cls = "ffmpeg-help"}).has_value());
    EXPECT_FALSE(b.page->find({.tag = "button", .text = "Try again"}).has_value());
    // After a plain failure the box stays usable and there is no retry button; the button and the
    // help come only with the status for a missing ffmpeg.
    EXPECT_FALSE(disabled(*b.page, b.box()));
    b.analysis.set(editor::SoundAnalysis::ffmpeg_missing("Getting ffmpeg: no connection"));
    b.page->settle();
    EXPECT_EQ(b.page->text_of(b.page->get({.cls = "error"})), "Getting ffmpeg: no connection");
    EXPECT_TRUE(b.page->find({.cls = "ffmpeg-help"}).has_value());
    // The missing ffmpeg was only a status set above, so this retry runs a real measurement and
    // succeeds.
    press(*b.page, "Try again");
    EXPECT_EQ(b.analysis.peek().kind, Kind::Listening);
    ASSERT_TRUE(b.wait_for_outcome());
    b.page->settle();
    EXPECT_EQ(b.analysis.peek().kind, Kind::Done);
    EXPECT_TRUE(b.on_disk().blanks.has_value()) << "a retry that succeeds turns blank cutting on";
}

// Calls the text function on bare projects, without a page or a take.
TEST(BlanksSummary, CountsTheCutPausesAndTheKeptLength) {
    struct Case {
        double duration;
        std::vector<core::Cut> cuts;
        std::vector<core::Range> removed;
        std::string begins;
    };
    // Lengths are rounded down to whole seconds: 125.9 gives 2:05 and 59.99 gives 0:59. Cuts of 2
    // s and 5 s leave 53 s of 60, while a kept cut neither counts nor shortens. A removed range
    // shortens the video without counting as a cut. Minutes run on past the hour: 3725 s is 62:05.
    const std::vector<Case> cases = {
        {125.9, {}, {}, "0 cuts · 2:05 → 2:05."},
        {60, {{10, 12, false}}, {}, "1 cut · 1:00 → 0:58."},
        {60, {{10, 12, false}, {20, 25, false}, {30, 31, true}}, {}, "2 cuts · 1:00 → 0:53."},
        {60, {{10, 12, true}}, {{40, 50}}, "0 cuts · 1:00 → 0:50."},
        {3725, {}, {}, "0 cuts · 62:05 → 62:05."},
        {59.99, {}, {}, "0 cuts · 0:59 → 0:59."},
    };
    for (const Case& c : cases) {
        core::Project p;
        p.duration = c.duration;
        p.cuts = c.cuts;
        p.removed = c.removed;
        p.blanks = core::default_blank_params();
        std::string summary = blanks_summary(p);
        EXPECT_TRUE(summary.starts_with(c.begins)) << summary;
        EXPECT_TRUE(summary.ends_with(" The hatched stretches on the timeline are cut; click one to keep it.")) << summary;
    }
}

// ---- Music

struct MusicBench : Bench {
    // The one song plays from 10 s to 30 s of the video, beginning 30 s into the song. A test's
    // own arrangement runs after it and so may change it.
    explicit MusicBench(const std::function<void(core::Project&)>& arrange = nullptr) : Bench("music", 60, [&](core::Project& p) {
        p.music = {core::Music{"music-1.mp3", "Theme", 10, 30, 30, 0.8f, 1.5}};
        if (arrange) arrange(p);
    }) {
        // Set before the mount, since the panel is given this signal and clears it on Done and
        // Delete.
        selected = ui::Signal<std::optional<size_t>>(size_t{0});
        mount(ui::component(MusicPanel, MusicPanelProps{state, take.folder, selected, analysis, 0}));
    }
    ui::Signal<std::optional<size_t>> selected;
};

TEST(MusicPanel, TheSongItsPlaceAndItsSliders) {
    MusicBench b;
    EXPECT_EQ(b.page->text_of(b.page->get({.tag = "h2"})), "Music 1");
    // From 10 s to 30 s makes 20 s, with nothing cut and the speed at 1.
    EXPECT_EQ(b.page->text_of(b.page->get({.cls = "hint"})), "♪ Theme · plays for 20.0 s of the video");
    EXPECT_EQ(slider_text(*b.page, "Starts at"), "0:10");
    EXPECT_EQ(slider_text(*b.page, "Stops at"), "0:30");
    EXPECT_EQ(slider_text(*b.page, "From the song's"), "0:30");
    EXPECT_EQ(attr_of(*b.page, slider(*b.page, "From the song's"), "max"), "600");
    EXPECT_EQ(slider_text(*b.page, "Volume"), "80%");
    EXPECT_EQ(slider_text(*b.page, "Fade in and out"), "1.5 s");
    uint32_t duck = check(*b.page, "Lower the music while I speak");
    EXPECT_EQ(attr_of(*b.page, b.page->node(duck)->parent, "title"), "For all the music in this video");
    uint32_t song = b.page->get({.tag = "label", .cls = "button"});
    EXPECT_EQ(attr_of(*b.page, song, "title"), "Another song, playing at the same moments");
    EXPECT_EQ(attr_of(*b.page, b.page->get({.tag = "input", .attr = "type", .attr_value = "file"}), "accept"),
              "audio/*,.mp3,.m4a,.wav,.aac,.flac");
    drag(*b.page, "Stops at", {5, 8});
    // Both dragged values lie before the song's start at 10 s, so the end stops at 10 + 0.5 =
    // 10.5.
    EXPECT_EQ(b.on_disk().music[0].end, 10.5) << "at least 0.5 s";
    drag(*b.page, "Volume", {0.5});
    drag(*b.page, "Fade in and out", {3});
    drag(*b.page, "From the song's", {900});
    // One step for each of the four drags, the one with two values included.
    EXPECT_EQ(b.undo_steps(), 4u);
    EXPECT_EQ(slider_text(*b.page, "From the song's"), "15:00");
    // The range ended at 600 while the song began at 30 s; with a beginning of 900 s the end of
    // the range moves out to 900.
    EXPECT_EQ(attr_of(*b.page, slider(*b.page, "From the song's"), "max"), "900");
}

TEST(MusicPanel, ThePlayedLengthFollowsCutsAndSpeed) {
    // The piece covers 20 s of the recording. Double speed halves that to 10 s and half speed
    // makes it 40 s. Removing 15 to 20 leaves 15 s. Removing 10 to 29.96 leaves 0.04 s, which is
    // told as nothing left.
    const std::vector<std::pair<std::function<void(core::Project&)>, std::string>> cases = {
        {[](core::Project& p) { p.speed = 2; }, "plays for 10.0 s of the video"},
        {[](core::Project& p) { p.speed = 0.5; }, "plays for 40.0 s of the video"},
        {[](core::Project& p) { p.removed = {{5, 40}}; }, "all of it is cut from the video"},
        {[](core::Project& p) { p.removed = {{10, 29.96}}; }, "all of it is cut from the video"},
        {[](core::Project& p) { p.removed = {{15, 20}}; }, "plays for 15.0 s of the video"},
    };
    for (auto& [arrange, ends] : cases) {
        core::Project p;
        p.duration = 60;
        p.music = {core::Music{"m.mp3", "Theme", 10, 30, 0, 1, 0}};
        arrange(p);
        EXPECT_EQ(music_line(p, 0), "♪ Theme · " + ends);
    }
}

TEST(MusicPanel, DuckingAndTheAnalysisLine) {
    MusicBench b;
    b.analysis.set(editor::SoundAnalysis::failed("Reading the sound: broken"));
    b.page->settle();
    EXPECT_FALSE(find_slider(*b.page, "Under the voice").has_value());
    EXPECT_FALSE(b.page->find({.cls = "error"}).has_value()) << "no analysis line while ducking is off";
    // Unlike blank cutting, ducking is switched on at once even though the analysis has failed;
    // the failure's text then shows up beside it.
    tick(*b.page, check(*b.page, "Lower the music while I speak"), true);
    EXPECT_EQ(b.on_disk().duck, 0.3f);
    EXPECT_EQ(slider_text(*b.page, "Under the voice"), "30%");
    EXPECT_EQ(b.page->text_of(b.page->get({.cls = "error"})), "Reading the sound: broken");
    EXPECT_FALSE(b.page->find({.tag = "button", .text = "Try again"}).has_value());
    drag(*b.page, "Under the voice", {0.6});
    EXPECT_EQ(b.on_disk().duck, 0.6f);
    const std::vector<std::pair<editor::SoundAnalysis, std::string>> hints = {
        {editor::SoundAnalysis::listening(), "Listening for your voice…"},
        {editor::SoundAnalysis::no_sound(), "This recording has no sound, so there's no voice to make room for."},
    };
    for (auto& [status, text] : hints) {
        b.analysis.set(status);
        b.page->settle();
        EXPECT_TRUE(b.page->find({.cls = "hint", .text = text}).has_value()) << text;
    }
    b.analysis.set(editor::SoundAnalysis::ffmpeg_missing("Getting ffmpeg: offline"));
    b.page->settle();
    EXPECT_TRUE(b.page->find({.cls = "ffmpeg-help"}).has_value());
    press(*b.page, "Try again");
    // The retry only puts the status back to Idle. This bench mounts no preview feeds, so nothing
    // moves it on to Listening.
    EXPECT_EQ(b.analysis.peek().kind, Kind::Idle) << "the preview feeds measure again from Idle";
    tick(*b.page, check(*b.page, "Lower the music while I speak"), false);
    tick(*b.page, check(*b.page, "Lower the music while I speak"), true);
    EXPECT_EQ(b.on_disk().duck, 0.3f) << "30 %, not the 60 % of before";
}

// Replaces the song through the file input, then tries a file that isn't there, then closes and
// deletes. The undo count is checked after each, to show which of them are edits.
TEST(MusicPanel, AnotherSongKeepsThePlaceAndDeleteClearsTheSelectionFirst) {
    MusicBench b;
    // The second dot shows that only the last extension is dropped from the shown name.
    fs::path song = b.dir.path / "Theme.final.mp3";
    make_song(song, 2);
    // The answer has to be queued before the click that asks for it.
    b.page->chooser_answers.push_back({song.string()});
    b.page->click_file_input(b.page->get({.tag = "input", .attr = "type", .attr_value = "file"}));
    b.page->settle();
    core::Music piece = b.on_disk().music[0];
    EXPECT_EQ(piece.name, "Theme.final");
    EXPECT_TRUE(piece.file.starts_with("music-") && piece.file.ends_with(".mp3")) << piece.file;
    EXPECT_TRUE(fs::exists(b.take.folder / piece.file));
    // The 30 s offset belonged to the old song, so the new one plays from its beginning; place,
    // volume and fade stay.
    EXPECT_EQ(piece.from, 0.0);
    EXPECT_EQ(piece.start, 10.0);
    EXPECT_EQ(piece.end, 30.0);
    EXPECT_EQ(piece.volume, 0.8f);
    EXPECT_EQ(piece.fade, 1.5);
    EXPECT_EQ(b.undo_steps(), 1u);
    core::Project before = b.on_disk();
    // Called directly with a path that doesn't exist. The failure goes to the notice and leaves
    // the file and the undo history as they were.
    on_change_song(b.take.folder, b.state, 0, {(b.dir.path / "missing.mp3").string()});
    ASSERT_TRUE(b.state.notice.peek().has_value());
    EXPECT_TRUE(b.state.notice.peek()->starts_with("Can't use that song: ")) << *b.state.notice.peek();
    EXPECT_EQ(b.on_disk(), before);
    EXPECT_EQ(b.undo_steps(), 1u);
    press(*b.page, "Done");
    EXPECT_FALSE(b.selected.peek().has_value());
    EXPECT_EQ(b.undo_steps(), 1u);
    // Done cleared the selection but the panel is still mounted, as its index is a fixed prop
    // here; selecting again gives Delete something to clear.
    b.selected.set(size_t{0});
    press(*b.page, "Delete");
    EXPECT_FALSE(b.selected.peek().has_value());
    EXPECT_TRUE(b.on_disk().music.empty());
    EXPECT_EQ(b.undo_steps(), 2u);
}

}  // namespace
