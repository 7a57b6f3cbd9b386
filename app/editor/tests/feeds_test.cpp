// The preview feeds: what reaches the page's `window.tm` and when, the songs and the picture
// served to the page, the loudness measured with the real ffmpeg, and one track push at a time.
#include <gtest/gtest.h>

#include "app/editor/media/feeds.hpp"
#include "app/editor/operations.hpp"
#include "app/editor/items.hpp"
#include "app/editor/tests/editor_test_support.hpp"
#include "shellworks/media_server.hpp"
#include "ui/runtime.hpp"

namespace {

using namespace vesperlark;
using namespace vesperlark::editor;
using namespace editor_test;
using base::json::Value;

// The feeds as the editor screen makes them, over signals the test holds.
struct Feeds {
    // The folder, state, events, sound and fallback are inputs that a test may change; the picture
    // is output, filled in by FeedsRoot. The event log stays empty in these tests, so an expected
    // track built from the project and *events matches what the hooks see.
    fs::path folder;
    EditorState state;
    std::shared_ptr<const core::EventLog> events = std::make_shared<core::EventLog>();
    ui::Signal<SoundAnalysis> sound{SoundAnalysis::idle()};
    ui::Signal<bool> fallback{false};
    ui::Signal<media::BackgroundPicture> picture;
};
// The component function takes no arguments, so the fixture hands it its feeds through this
// pointer. It must be set before the page is mounted and stay set until the page is gone.
Feeds* feeds = nullptr;

// Mounts the hooks under test on an otherwise empty page, so what lands in page->scripts comes
// from the feeds and the ui runtime, with no editor screen around them.
ui::Element FeedsRoot() {
    feeds->picture = media::preview_media_hooks(feeds->folder, feeds->state, feeds->sound, feeds->fallback);
    media::preview_track_hooks(feeds->state, feeds->events);
    return ui::el("div");
}

class PreviewFeeds : public ::testing::Test {
protected:
    // The take is saved, reloaded, arranged and saved again before the page exists, so the first
    // pushes already show the arranged project. Zooms are cleared before `arrange` runs, which
    // lets a test add its own. The project lasts 60 seconds however short the recording is; track
    // lengths follow the project.
    void open(const std::function<void(core::Project&)>& arrange = nullptr, RecordingOptions recording = {.seconds = 1}) {
        take = make_take(dir.path, "Feeds", 60, recording);
        core::Project p = read_project(take.project_path());
        p.zooms.clear();
        if (arrange) arrange(p);
        ASSERT_TRUE(p.save(take.project_path()).has_value());
        f.folder = take.folder;
        f.state = EditorState::create(p, take.project_path());
        // Taken from the folder as it is now; a test that writes loudness.json after this has to
        // set the signal again itself.
        f.sound.set(initial_sound_analysis(take.folder));
        feeds = &f;
        page = std::make_unique<ui::Headless>(ui::component(FeedsRoot));
        page->settle();
    }
    void TearDown() override {
        // The page goes first, while the pointer that FeedsRoot reads is still valid; clearing the
        // pointer first would leave a mounted component looking at null.
        page.reset();
        feeds = nullptr;
    }

    // Searches everything the page was ever sent, oldest first: sizes are totals since mounting,
    // not what is new, and back() is the newest push. Tests therefore compare with a count taken
    // earlier.
    std::vector<std::string> scripts_starting(const std::string& prefix) {
        std::vector<std::string> out;
        for (auto& s : page->scripts)
            if (s.rfind(prefix, 0) == 0) out.push_back(s);
        return out;
    }
    std::vector<std::string> tracks() { return scripts_starting("window.tm && window.tm.setTrack("); }
    std::vector<std::string> music() { return scripts_starting("window.tm && window.tm.setMusic("); }
    // The newest music push's two arguments.
    std::pair<Value, Value> last_music() {
        // The caller needs at least one music push, since back() on an empty list is undefined.
        // With the prefix and the closing parenthesis cut off, the two arguments become a JSON
        // array once put in brackets: `[], null` parses as `[[], null]`.
        std::string text = music().back();
        std::string args = text.substr(std::string("window.tm && window.tm.setMusic(").size());
        args.pop_back();
        auto parsed = base::json::parse("[" + args + "]");
        EXPECT_TRUE(parsed.has_value()) << text;
        return {parsed->as_array()[0], parsed->as_array()[1]};
    }
    // A track push's layout (its JSON, frames left empty) and the number of its frame values
    // (the base64 string's bytes, four to a value).
    std::pair<Value, size_t> track_of(const std::string& push) {
        std::string args = push.substr(std::string("window.tm && window.tm.setTrack(").size());
        // Searched from the end: base64 holds neither commas nor quotes, so the last match is the
        // separator, even if the JSON before it contained the same text.
        size_t quote = args.rfind(", '");
        if (quote == std::string::npos) {
            ADD_FAILURE() << "no frames in the push";
            return {};
        }
        auto parsed = base::json::parse(args.substr(0, quote));
        EXPECT_TRUE(parsed.has_value());
        // Five characters are not frame data: the three of `, '` in front and the two of `')`
        // behind.
        std::string frames = args.substr(quote + 3, args.size() - quote - 5);
        // Four base64 characters stand for three bytes, less one for each `=`. For 19811 values
        // that is 79244 bytes, 105660 characters and one `=`: 105660 / 4 * 3 - 1 = 79244, and
        // 79244 / 4 = 19811. An empty string wraps around to a padding of 0 and counts 0 values.
        size_t padding = frames.size() - frames.find_last_not_of('=') - 1;
        return {parsed ? *parsed : Value(), (frames.size() / 4 * 3 - padding) / 4};
    }
    // The page taking the track push in flight.
    bool take_track() {
        // The channel is found by the text of the script that would answer on it, so this string
        // has to match the push's script exactly. With no such channel the result is false, which
        // makes the tests' ASSERT_TRUE fail instead of posting to nowhere.
        auto channel = page->channel_of("channel.send('track taken');");
        if (!channel) return false;
        page->post(*channel, Value("track taken"));
        page->settle();
        return true;
    }
    // The page painting every layout sent ahead of a track (the track push waits for that).
    void paint_layouts() {
        // The prefix is 13 characters long and the channel's number comes right after it; stoull
        // stops at the first character that is not a digit. Old scripts stay in the list, so each
        // call answers the earlier layouts' channels again too.
        for (const std::string& script : page->scripts)
            if (script.rfind("__ui.channel(", 0) == 0 && script.find("'layout painted'") != std::string::npos)
                page->post(std::stoull(script.substr(13)), Value("layout painted"));
    }
    bool wait_for_tracks(size_t n) {
        // Painting is acknowledged inside the condition because a layout may be sent while
        // waiting; acknowledging once beforehand would leave the track behind it held back. The
        // page does not take a track here: that is left to take_track().
        return run_until(*page, [&] {
            paint_layouts();
            return tracks().size() >= n;
        });
    }

    // Members are destroyed in reverse order, so the folder is removed last, after everything that
    // may still use its files.
    TempDir dir{"feeds"};
    Take take;
    Feeds f;
    std::unique_ptr<ui::Headless> page;
};

TEST_F(PreviewFeeds, TheScriptComesFirstThenTheTrackAndTheMusic) {
    open();
    ASSERT_FALSE(page->scripts.empty());
    // Later pushes guard themselves with `window.tm &&` and would do nothing if this script had
    // not run before them.
    EXPECT_EQ(page->scripts[0], std::string(media::preview_script()));
    EXPECT_NE(page->scripts[0].find("window.tm"), std::string::npos);
    ASSERT_FALSE(music().empty());
    // The music is pushed even when there is none, with an empty list of pieces and null for the
    // ducking.
    EXPECT_EQ(music().back(), "window.tm && window.tm.setMusic([], null)");
    ASSERT_TRUE(wait_for_tracks(1));
    auto [track, values] = track_of(tracks()[0]);
    EXPECT_EQ(track["fps"].as_double(), 30.0);
    EXPECT_EQ(track["width"].as_double(), 1920);
    EXPECT_EQ(track["height"].as_double(), 1080);
    EXPECT_TRUE(track["frames"].as_array().empty());
    // 60 seconds at 30 frames, with both ends included, make 1801 frames; at 11 values each that
    // is 19811.
    EXPECT_EQ(values, (60 * 30 + 1) * 11u);
    EXPECT_EQ(tracks()[0], media::track_push_text(media::preview_track(f.state.project.peek(), *f.events)));
}

TEST_F(PreviewFeeds, TheOutputsShapeSetsTheTracksSize) {
    open();
    ASSERT_TRUE(wait_for_tracks(1));
    // The next push is held until the page takes this one, so the wait for a second track would
    // otherwise never end.
    ASSERT_TRUE(take_track());
    set_style_aspect(f.state, core::Aspect::Portrait9x16);
    commit_edit(f.state);
    ASSERT_TRUE(wait_for_tracks(2));
    Value portrait = track_of(tracks()[1]).first;
    EXPECT_EQ(portrait["height"].as_double(), 1920);
    // The long side stays at 1920 whichever way the picture is turned; only the short side gives
    // way.
    EXPECT_LT(portrait["width"].as_double(), 1920);
    ASSERT_TRUE(take_track());
    set_style_aspect(f.state, core::Aspect::Landscape16x9);
    commit_edit(f.state);
    ASSERT_TRUE(wait_for_tracks(3));
    Value landscape = track_of(tracks()[2]).first;
    EXPECT_EQ(landscape["width"].as_double(), 1920);
    EXPECT_EQ(landscape["height"].as_double(), 1080);
}

TEST_F(PreviewFeeds, OnePushInThePageAtATimeAndOnlyTheNewestWaits) {
    open();
    ASSERT_TRUE(wait_for_tracks(1));
    // A drag of ten steps while the page has not taken the first push.
    for (int i = 1; i <= 10; ++i) {
        // Each step changes the project without a commit, as a drag does, and lets the loop run
        // for a moment so that every step has a chance to push. The single commit comes after the
        // last one.
        set_style_padding(f.state, i / 100.0);
        page->run_for(30);
    }
    commit_edit(f.state);
    page->run_for(300);
    EXPECT_EQ(tracks().size(), 1u) << "nothing more while the page is busy";
    ASSERT_TRUE(take_track());
    ASSERT_TRUE(wait_for_tracks(2));
    core::Project last = f.state.project.peek();
    EXPECT_EQ(tracks()[1], media::track_push_text(media::preview_track(last, *f.events)))
        << "the page gets the newest track next";
    ASSERT_TRUE(take_track());
    // No second push follows, so the steps in between were replaced by the newest and not queued
    // up behind it.
    page->run_for(300);
    EXPECT_EQ(tracks().size(), 2u);
}

// A change of the layout goes to the page at once, ahead of the track, while the page is still
// busy with an earlier push; it is the layout of the track that follows. A change that leaves
// the layout as it was (a zoom's scale) sends none; the first track carries the first layout.
TEST_F(PreviewFeeds, ALayoutChangeGoesAheadOfItsTrack) {
    const std::string prefix = "window.tm && window.tm.setLayout(";
    open([](core::Project& p) { p.zooms = {{.start = 1, .end = 4, .scale = 1.5f, .x = 0.5f, .y = 0.5f}}; });
    ASSERT_TRUE(wait_for_tracks(1));
    EXPECT_TRUE(scripts_starting(prefix).empty());
    struct Case {
        const char* what;
        std::function<void()> edit;
        bool moves;
    };
    const std::vector<Case> cases{
        {"padding", [&] { set_style_padding(f.state, 0.12); }, true},
        {"a zoom's scale", [&] { set_zoom_scale(f.state, 0, 2.0); }, false},
        {"corners", [&] { set_style_radius(f.state, 0.04); }, true},
        {"the frame's shape", [&] { set_style_aspect(f.state, core::Aspect::Square); }, true},
    };
    // The edits add up from case to case, and no track is taken in between, so each layout has to
    // get past the same push still in flight.
    for (const Case& c : cases) {
        const size_t before = scripts_starting(prefix).size();
        c.edit();
        commit_edit(f.state);
        page->settle();
        ASSERT_EQ(scripts_starting(prefix).size(), before + (c.moves ? 1 : 0)) << c.what;
        if (!c.moves) continue;
        std::string text = scripts_starting(prefix).back();
        // The length leaves out the prefix and the closing parenthesis, so only the JSON object
        // remains.
        auto layout = base::json::parse(text.substr(prefix.size(), text.size() - prefix.size() - 1));
        ASSERT_TRUE(layout.has_value()) << text;
        // The same layout as the project's whole track.
        auto [track, values] = track_of(media::track_push_text(media::preview_track(f.state.project.peek(), *f.events)));
        for (const char* key : {"width", "height", "content", "radius", "shadow"})
            EXPECT_EQ(base::json::to_compact((*layout)[key]), base::json::to_compact(track[key])) << c.what << ": " << key;
    }
    EXPECT_EQ(tracks().size(), 1u) << "the page has not taken the first push yet";
    // Once the page has taken it, the newest track waits for the newest layout to be painted.
    ASSERT_TRUE(take_track());
    // Time passes without paint_layouts() being called, so the layouts stay unpainted and the
    // track has to be held back; the wait below is what paints them.
    page->run_for(300);
    EXPECT_EQ(tracks().size(), 1u) << "a track went ahead of its layout's painting";
    ASSERT_TRUE(wait_for_tracks(2));
    // A build that began before the last edits may come first; the newest follows it.
    const std::string newest = media::track_push_text(media::preview_track(f.state.project.peek(), *f.events));
    // Bounded, so that a newest track that never arrives fails the comparison below instead of
    // looping for ever.
    for (int i = 0; i < 5 && tracks().back() != newest; ++i) {
        const size_t n = tracks().size();
        ASSERT_TRUE(take_track());
        ASSERT_TRUE(wait_for_tracks(n + 1));
    }
    EXPECT_EQ(tracks().back(), newest);
}

TEST_F(PreviewFeeds, AChangeThatLeavesTheTrackAsItWasPushesOnlyTheMusic) {
    open([](core::Project& p) {
        p.music = {{.file = "song.mp3", .name = "Song", .start = 2, .end = 10, .volume = 0.5f, .fade = 1}};
    });
    make_song(take.folder / "song.mp3");
    ASSERT_TRUE(wait_for_tracks(1));
    ASSERT_TRUE(take_track());
    size_t pushes = music().size();
    set_music_volume(f.state, 0, 0.8);
    commit_edit(f.state);
    // A fixed stretch of time and not a wait for something, because the point is that no second
    // track turns up. The first was taken above, so a busy page cannot be the reason.
    page->run_for(500);
    EXPECT_EQ(music().size(), pushes + 1);
    EXPECT_EQ(tracks().size(), 1u);
}

TEST_F(PreviewFeeds, SongsAreServedOnceAndTheirPiecesCarryTheirUrls) {
    open([](core::Project& p) {
        p.music = {{.file = "song.mp3", .name = "Song", .start = 2, .end = 10, .volume = 0.5f, .fade = 1},
                   {.file = "song.mp3", .name = "Song", .start = 20, .end = 30, .volume = 0.5f, .fade = 1},
                   {.file = "../outside.mp3", .name = "Outside", .start = 40, .end = 50, .volume = 0.5f, .fade = 1}};
    });
    make_song(take.folder / "song.mp3");
    // This push dates from open(), before the song file was made, so the URLs are given out by
    // name without the file having to exist.
    auto [pieces, duck] = last_music();
    ASSERT_EQ(pieces.as_array().size(), 2u) << "the name that leaves the folder gets no URL";
    std::string url = pieces.as_array()[0]["url"].as_string();
    EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
    EXPECT_EQ(pieces.as_array()[1]["url"].as_string(), url);
    EXPECT_TRUE(duck.is_null());
    std::string text = music().back();
    EXPECT_NE(text.find(R"({"at":2.0,"fade_in":1.0,"fade_out":1.0,"from":0.0,"index":0,"until":10.0,"url":")"),
              std::string::npos)
        << text;
    // Through the view's own route once the video has switched to it.
    f.fallback.set(true);
    page->settle();
    std::tie(pieces, duck) = last_music();
    EXPECT_EQ(pieces.as_array()[0]["url"].as_string(), shellworks::media_protocol_path(url));
    // The last item removed: an empty list; the song stays served.
    remove_music(f.state, 1);
    remove_music(f.state, 0);
    commit_edit(f.state);
    page->settle();
    std::tie(pieces, duck) = last_music();
    EXPECT_EQ(pieces.as_array().size(), 0u);
    shellworks::MediaResponse served = shellworks::media_protocol_respond({shellworks::media_protocol_path(url), {}});
    EXPECT_NE(served.status, 404);
}

TEST_F(PreviewFeeds, TheBackgroundPictureIsServedWhileItIsTheBackground) {
    open();
    make_recording(take.folder / "unused.mov");
    run_ok("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=32x32", "-frames:v", "1",
                      (take.folder / "background-1.png").string()});
    run_ok("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=blue:s=32x32", "-frames:v", "1",
                      (take.folder / "background-2.png").string()});
    EXPECT_FALSE(f.picture.peek().has_value());
    set_background_image(f.state, "background-1.png");
    commit_edit(f.state);
    page->settle();
    ASSERT_TRUE(f.picture.peek().has_value());
    auto [file1, url1] = *f.picture.peek();
    EXPECT_EQ(file1, "background-1.png");
    auto status = [](const std::string& url) {
        return shellworks::media_protocol_respond({shellworks::media_protocol_path(url), {}}).status;
    };
    EXPECT_EQ(status(url1), 206);
    set_style_padding(f.state, 0.1);
    commit_edit(f.state);
    page->settle();
    EXPECT_EQ(f.picture.peek()->second, url1) << "another change leaves the registration";
    set_background_image(f.state, "background-2.png");
    commit_edit(f.state);
    page->settle();
    std::string url2 = f.picture.peek()->second;
    EXPECT_NE(url2, url1);
    EXPECT_EQ(status(url1), 404) << "the first picture is forgotten";
    EXPECT_EQ(status(url2), 206);
    set_background_color(f.state, "#123456");
    commit_edit(f.state);
    page->settle();
    EXPECT_FALSE(f.picture.peek().has_value());
    EXPECT_EQ(status(url2), 404);
    // The take's own folder is called Feeds, so this path leads to a picture that does exist; it
    // is turned down for its name and not for a missing file.
    set_background_image(f.state, "../Feeds/background-1.png");
    commit_edit(f.state);
    page->settle();
    EXPECT_FALSE(f.picture.peek().has_value()) << "a name that leaves the folder is not served";
}

TEST_F(PreviewFeeds, DuckingWithTheLoudnessKnownPushesItsRecord) {
    core::Loudness loudness;
    loudness.window = 0.05;
    // At 0.05 seconds a window, 1200 windows cover the 60 seconds of the project, and the loud
    // ones from 200 up to 400 run from second 10 to second 20. That gives one span, starting near
    // 10.
    for (int i = 0; i < 1200; ++i) loudness.db.push_back(i >= 200 && i < 400 ? -10.0f : -80.0f);
    open([](core::Project& p) { p.duck = 0.3f; });
    ASSERT_TRUE(base::write_file(take.folder / "loudness.json", loudness.to_json()).has_value());
    f.sound.set(initial_sound_analysis(take.folder));
    page->settle();
    ASSERT_EQ(f.sound.peek().kind, SoundAnalysis::Kind::Done);
    std::string text = music().back();
    // The level is the float 0.3f widened to a double, hence its long tail of digits; the ramp is
    // printed as a plain 0.3.
    EXPECT_TRUE(text.starts_with(R"(window.tm && window.tm.setMusic([], {"level":0.30000001192092896,"ramp":0.3,"spans":[[)"))
        << text;
    auto [pieces, duck] = last_music();
    ASSERT_EQ(duck["spans"].as_array().size(), 1u);
    EXPECT_NEAR(duck["spans"].as_array()[0].as_array()[0].as_double(), 10, 0.1);
}

TEST_F(PreviewFeeds, DuckingStartsTheMeasurementAndItsAnswerPushesTheRecord) {
    open(nullptr, {.seconds = 2});
    ASSERT_EQ(f.sound.peek().kind, SoundAnalysis::Kind::Idle);
    set_duck_enabled(f.state, true);
    commit_edit(f.state);
    page->settle();
    EXPECT_EQ(f.sound.peek().kind, SoundAnalysis::Kind::Listening);
    // Until the measurement is done there is nothing to duck by, so the page is still told null.
    EXPECT_TRUE(music().back().ends_with(", null)"));
    // Waits for any end of the measurement and not just for Done, so that a failure shows its
    // error at once in the next check.
    ASSERT_TRUE(run_until(*page, [&] { return f.sound.peek().kind != SoundAnalysis::Kind::Listening; }));
    ASSERT_EQ(f.sound.peek().kind, SoundAnalysis::Kind::Done) << f.sound.peek().error;
    EXPECT_TRUE(fs::exists(take.folder / "loudness.json"));
    auto [pieces, duck] = last_music();
    EXPECT_EQ(duck["ramp"].as_double(), 0.3);
    EXPECT_TRUE(duck["spans"].is_array());
    EXPECT_TRUE(f.state.project.peek().cuts.empty()) << "the feeds never turn blank cutting on";
}

TEST_F(PreviewFeeds, NoiseReductionMeasuresTooAndARecordingWithoutSoundStaysSo) {
    open(nullptr, {.seconds = 1, .sound = false});
    // Ducking is still off here, so it is noise reduction alone that starts the measurement.
    set_denoise_enabled(f.state, true);
    commit_edit(f.state);
    page->settle();
    ASSERT_TRUE(run_until(*page, [&] { return f.sound.peek().kind != SoundAnalysis::Kind::Listening; }));
    EXPECT_EQ(f.sound.peek().kind, SoundAnalysis::Kind::NoSound) << f.sound.peek().error;
    EXPECT_FALSE(fs::exists(take.folder / "loudness.json"));
    EXPECT_TRUE(music().back().ends_with(", null)"));
    // Ducking needs the loudness as well, but NoSound is a final answer: the kind stays as it is
    // and no record is pushed.
    set_duck_enabled(f.state, true);
    commit_edit(f.state);
    page->run_for(200);
    EXPECT_EQ(f.sound.peek().kind, SoundAnalysis::Kind::NoSound) << "nothing is measured again";
    EXPECT_TRUE(music().back().ends_with(", null)"));
}

// Nothing here creates /takes/one, so the answer rests on the name and not on a file being there.
// Only the exact names `.` and `..` are refused, which is why `..hidden` passes. The name with a
// NUL byte is built with its length, as a plain literal would end at `a` and be accepted.
TEST(TakeFiles, OnlyPlainNamesInsideTheFolder) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"music-1.mp3", true}, {"a b.png", true}, {"..", false}, {".", false}, {"", false},
        {"../x.mp3", false}, {"a/b.mp3", false}, {"/etc/passwd", false}, {"a\\b", false},
        {std::string("a\0b", 3), false}, {"..hidden", true},
    };
    for (auto& [name, ok] : cases) EXPECT_EQ(media::take_file("/takes/one", name).has_value(), ok) << name;
}

}  // namespace
