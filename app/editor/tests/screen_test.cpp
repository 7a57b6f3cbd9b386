// The editor screen in a page model built from the runtime's patches: what it shows for a
// take, the transport, the timeline, the hidden-area overlays and the video's two routes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/editor/screen/editor.hpp"
#include "app/editor/numbers.hpp"
#include "app/editor/panel_props.hpp"
#include "app/editor/tests/editor_test_support.hpp"
#include "app/editor/timeline.hpp"
#include "app/editor/media/feeds.hpp"
#include "shellworks/media_server.hpp"
#include "ui/runtime.hpp"
#include "ui/tests/support/page_readers.hpp"

namespace {

using namespace vesperlark;
using namespace vesperlark::editor;
using namespace editor_test;
using Q = ui::Headless::Query;

using ui_test::attr_of;
using ui_test::has_class;
using ui_test::prop_of;
using ui_test::style_of;

// Posts one message of the page to the editor's bridge.
void post(ui::Headless& page, const char* json) {
    // The bridge's channel is looked up by the name its script gives it, window.tm.send. ASSERT
    // here ends just this helper, so in a page without the bridge the failure is recorded and the
    // calling test runs on.
    auto channel = page.channel_of("window.tm.send");
    ASSERT_TRUE(channel.has_value());
    // The parsed value is dereferenced unchecked, so the literal has to be valid JSON. Settling
    // afterwards lets a test read the result of the message on its next line.
    page.post(*channel, *base::json::parse(json));
    page.settle();
}

// Opens one take per test in a headless page. Members are destroyed in reverse order, so the page
// and its editor go before the folder they work in.
class Screen : public ::testing::Test {
protected:
    // Writes the take to disk and then mounts the editor on its folder, so whatever a test wants
    // to start from has to be set in arrange. The environment variable outlives the test; the last
    // argument, 1, lets the next open replace it with its own folder.
    void open(const std::function<void(core::Project&)>& arrange = nullptr) {
        ::setenv("QUORVANE_LIBRARY", (dir.path / "library").c_str(), 1);  // the picker's shared library
        // The 60 is the take's length in seconds: it shows as 1:00, and positions on the timeline
        // are shares of it unless arrange sets another duration.
        take = make_take(dir.path, "Screen take", 60);
        core::Project p = read_project(take.project_path());
        // Cleared before arrange runs, so that zooms put in by a test stay, and a test that puts
        // in none can count from zero.
        p.zooms.clear();
        if (arrange) arrange(p);
        ASSERT_TRUE(p.save(take.project_path()).has_value());
        page = std::make_unique<ui::Headless>(editor_of(take.folder));
        page->settle();
    }
    // Reads the file anew at each call, so an expectation on it checks what was saved and not what
    // the page holds in memory.
    core::Project on_disk() { return read_project(take.project_path()); }

    TempDir dir{"screen"};
    Take take;
    std::unique_ptr<ui::Headless> page;
};

// A recording a crash left without its project opens: the project is made from the video.
TEST(EditorRoot, ARecordingWithoutItsProjectOpensWithOneMadeFromTheVideo) {
    TempDir dir("root");
    // The take is made with a length of 10 s but a video of 2 s. The duration of about 2 expected
    // below can therefore come only from the video, not from the project that is removed next.
    Take take = make_take(dir.path, "Cut short", 10, {.seconds = 2});
    fs::remove(take.project_path());
    ui::Headless page(editor_of(take.folder));
    page.settle();
    EXPECT_TRUE(page.find({.cls = "editor"}).has_value());
    core::Project project = read_project(take.project_path());
    EXPECT_NEAR(project.duration, 2.0, 0.1);
    EXPECT_EQ(project.width, 160u);
    // Opened before any listing repaired it, the editor itself says so.
    EXPECT_NE(page.html().find("Cut short was recovered: Vesperlark ended before it was finished, so its project was "
                               "made again from what the video holds."),
              std::string::npos);
    // Opened again, it is an ordinary take.
    ui::Headless again(editor_of(take.folder));
    // The first opening wrote the project file, so this one finds it and has nothing to tell.
    again.settle();
    EXPECT_EQ(again.html().find("was recovered"), std::string::npos);
}

// A project that fails to load must leave a single message in the page: no editor, no preview
// script and no bridge that could act on a project that isn't there.
TEST(EditorRoot, AProjectThatCantBeReadShowsWhyAndNothingElse) {
    TempDir dir("root");
    struct Case {
        const char* name;
        std::optional<std::string> text;  // none: no project.json
        std::string begins;  // the reader's or the system's message begins so
        std::optional<std::string> shown = std::nullopt;  // what the person reads, when not the message
        bool folder = false;  // project.json is a folder
    };
    // The first two cases keep the reader's own message after a fixed opening. The folder case
    // replaces it, because the raw system message with its error number is not meant for the
    // person.
    const std::vector<Case> cases = {
        {"a field of the wrong type", R"({"duration": "long", "width": 2, "height": 2, "zooms": []})", "invalid type: "},
        {"a missing field", R"({"width": 2, "height": 2, "zooms": []})", "missing field `duration`"},
        // The system's error is said in plain words, without its number.
        {"project.json a folder", std::nullopt, "Is a directory (os error 21)",
         "Can't open this take's project: it is a folder, not a file", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Take take = make_take(dir.path, c.name, 10);
        // With no text the project file is removed, which the folder case needs: a directory can't
        // be created while a file of that name exists.
        if (c.text) ASSERT_TRUE(base::write_file(take.project_path(), *c.text).has_value());
        else fs::remove(take.project_path());
        if (c.folder) fs::create_directory(take.project_path());
        ui::Headless page(editor_of(take.folder));
        page.settle();
        uint32_t p = page.get({.tag = "p", .cls = "pad"});
        EXPECT_TRUE(has_class(page, p, "error"));
        // Loads the same file a second time, outside the page, to get the message the page should
        // have been given; the test then needs only its beginning written out.
        auto error = core::Project::load(take.project_path());
        ASSERT_FALSE(error.has_value());
        EXPECT_TRUE(error.error().message.starts_with(c.begins)) << error.error().message;
        // Without a shown text the page must give the fixed opening followed by the loader's
        // message, word for word.
        EXPECT_EQ(page.text_of(p), c.shown.value_or("Can't open this take's project: " + error.error().message));
        EXPECT_FALSE(page.find({.cls = "editor"}).has_value());
        EXPECT_TRUE(page.scripts.empty()) << "no preview script, no bridge";
    }
}

// The frame rate chosen in the export panel reaches the preview, whose paused pictures are the
// export's frames at that rate; the GIF's rate too.
TEST_F(Screen, TheExportsFrameRateReachesThePreview) {
    open();
    // Picks the frame rate pushes out of the scripts the page has been sent so far. The list keeps
    // growing, so back() is the newest push and size() counts them from the opening on.
    auto rates = [&] {
        std::vector<std::string> out;
        for (const std::string& s : page->scripts)
            if (s.rfind("window.tm && window.tm.setFrameRate(", 0) == 0) out.push_back(s);
        return out;
    };
    // The opening itself pushes a rate, 30, before anything is clicked.
    EXPECT_EQ(rates(), (std::vector<std::string>{"window.tm && window.tm.setFrameRate(30)"}));
    page->click(page->get({.tag = "button", .text = "60 fps"}));
    page->settle();
    EXPECT_EQ(rates().back(), "window.tm && window.tm.setFrameRate(60)");
    page->click(page->get({.tag = "button", .text = "GIF"}));
    page->settle();
    EXPECT_EQ(rates().back(), "window.tm && window.tm.setFrameRate(15)");
    // Going back to MP4 gives its starting 30, not the 60 chosen before the GIF.
    page->click(page->get({.tag = "button", .text = "MP4"}));
    page->settle();
    EXPECT_EQ(rates().back(), "window.tm && window.tm.setFrameRate(30)");
    // The four are 30 at the opening, then 60, 15 and 30, one for each click. A render that pushed
    // an unchanged rate again would make it more.
    EXPECT_EQ(rates().size(), 4u) << "one push a change";
}

// The stage comes with the shape and the content box the first track will give it (the page's
// layout, in percent), so the page's first frame with the track lays out nothing anew; an edit
// of the layout renders the new box at once.
TEST_F(Screen, TheStageComesWithItsFirstLayout) {
    open([](core::Project& p) {
        p.style.padding = 0.12f;
        p.style.radius = 0.03f;
        p.style.aspect = core::Aspect::Square;
    });
    // Compares the rendered styles with the layout the preview script is sent for the same
    // project. Both describe one box, so a difference would make the picture jump when the
    // script's layout arrives.
    auto expect_layout = [&](const core::Project& project) {
        std::string text = media::layout_push_text(project);
        const std::string head = "window.tm && window.tm.setLayout(";
        ASSERT_EQ(text.rfind(head, 0), 0u) << text;
        // Cuts the argument out of the call: the text after the opening parenthesis, less the one
        // closing parenthesis at the end. What is left must be JSON by itself.
        auto layout = base::json::parse(text.substr(head.size(), text.size() - head.size() - 1));
        ASSERT_TRUE(layout.has_value()) << text;
        const double W = (*layout)["width"].as_double(), H = (*layout)["height"].as_double();
        base::json::Value c = (*layout)["content"];
        uint32_t stage = page->get({.attr = "id", .attr_value = "tm-stage"});
        uint32_t content = page->get({.attr = "id", .attr_value = "tm-content"});
        EXPECT_EQ(style_of(*page, stage, "aspect-ratio"), fmt::format("{} / {}", W, H));
        // The ratio is held to 1e-9, while the box below gets 1e-4, since its numbers pass through
        // 32-bit floats on their way.
        EXPECT_NEAR(std::stod(style_of(*page, stage, "--ratio")), W / H, 1e-9);
        // The page reads the layout's numbers as JSON gives them (32-bit floats, shortest form).
        auto percent = [&](const char* name) { return std::stod(style_of(*page, content, name)); };
        // Left and width are shares of the stage's width, top and height of its height. A box
        // starting at 90 on a stage 900 wide would be at 10%.
        EXPECT_NEAR(percent("left"), c["x"].as_double() / W * 100, 1e-4);
        EXPECT_NEAR(percent("top"), c["y"].as_double() / H * 100, 1e-4);
        EXPECT_NEAR(percent("width"), c["w"].as_double() / W * 100, 1e-4);
        EXPECT_NEAR(percent("height"), c["h"].as_double() / H * 100, 1e-4);
        // The radius is a share of the content box's width, not of the stage's. stod stops at the
        // first character that isn't part of the number, so just the first value of the property
        // is compared.
        const std::string radius = style_of(*page, content, "border-radius");
        EXPECT_NEAR(std::stod(radius), (*layout)["radius"].as_double() / c["w"].as_double() * 100, 1e-4) << radius;
    };
    // Makes sure the arranged shape reached the file, as the layout expected next is worked out
    // from what is on disk.
    EXPECT_EQ(on_disk().style.aspect, core::Aspect::Square);
    expect_layout(on_disk());
    // The property reads "W / H". The text before its first space and the text after its last one
    // are the two sides, and for a square they must be the same.
    const std::string square = style_of(*page, page->get({.attr = "id", .attr_value = "tm-stage"}), "aspect-ratio");
    EXPECT_EQ(square.substr(0, square.find(' ')), square.substr(square.rfind(' ') + 1)) << square;
    // Another padding: the new box at once.
    core::Project changed = on_disk();
    // This padding goes in through the file and a new editor, whose first layout must already use
    // it.
    changed.style.padding = 0.2f;
    ASSERT_TRUE(changed.save(take.project_path()).has_value());
    // Lets go of the old page first. Assigning the new one directly would build it while the old
    // editor still had the same take open.
    page.reset();
    page = std::make_unique<ui::Headless>(editor_of(take.folder));
    page->settle();
    expect_layout(on_disk());
}

// Pins what a plain take shows before anything is done to it: the parts of the stage, the video's
// source, the buttons with their hints, and a timeline with one clip.
TEST_F(Screen, TheStageTransportAndTimelineOfATake) {
    open();
    ASSERT_FALSE(fs::exists(take.folder / "events.json")) << "a take without pointer events opens";
    for (const char* id : {"tm-stage", "tm-content", "tm-video", "tm-masks", "tm-ripple", "tm-cursor", "tm-time",
                           "tm-timeline", "tm-playhead"})
        EXPECT_TRUE(page->find({.attr = "id", .attr_value = id}).has_value()) << id;
    uint32_t video = page->get({.tag = "video"});
    // The first source is the media server's address on this machine; the page's own route is used
    // only after an error, as a later test shows.
    EXPECT_TRUE(attr_of(*page, video, "src").starts_with("http://127.0.0.1:")) << attr_of(*page, video, "src");
    EXPECT_TRUE(attr_of(*page, video, "src").ends_with(".mov"));
    EXPECT_EQ(attr_of(*page, video, "preload"), "auto");
    // attr_of answers "(none)" for a missing attribute, so this asks for its presence whatever its
    // value.
    EXPECT_NE(attr_of(*page, video, "playsinline"), "(none)");
    uint32_t cursor = page->get({.attr = "id", .attr_value = "tm-cursor"});
    EXPECT_EQ(attr_of(*page, cursor, "viewBox"), "0 0 20 28");
    uint32_t path = page->get({.tag = "path"});
    EXPECT_EQ(attr_of(*page, path, "fill"), "#000");
    EXPECT_EQ(attr_of(*page, path, "stroke-width"), "1.6");
    EXPECT_EQ(style_of(*page, page->get({.cls = "background"}), "background"),
              "linear-gradient(to bottom, #4f46e5, #db2777)");
    // At speed 1 the 60 s recording plays for 1:00; the second number is the playing time at the
    // chosen speed, not the recording's length.
    EXPECT_EQ(page->text_of(page->get({.cls = "time"})), "0:00 / 1:00");
    EXPECT_EQ(page->text_of(page->get({.cls = "play"})), "▶");

    std::vector<std::string> values, labels, selected;
    for (uint32_t o : page->find_all({.tag = "option"})) {
        values.push_back(attr_of(*page, o, "value"));
        labels.push_back(page->text_of(o));
        // What is selected is read as a property of the element and not as an attribute, and it
        // comes back as the text "true" or "false".
        selected.push_back(prop_of(*page, o, "selected"));
    }
    EXPECT_EQ(values, (std::vector<std::string>{"1", "1.25", "1.5", "2", "3"}));
    EXPECT_EQ(labels, (std::vector<std::string>{"1×", "1.25×", "1.5×", "2×", "3×"}));
    EXPECT_EQ(selected, (std::vector<std::string>{"true", "false", "false", "false", "false"}));

    const std::vector<std::pair<std::string, std::string>> buttons = {
        {"Split", "S — then click a clip to remove it"},
        {"+ Zoom", "Z"},
        {"+ Hide", "H — cover something confidential from the playhead"},
        {"+ Music", "A song from the playhead. M stops it or starts it again there"},
        {"Undo", "Ctrl+Z"},
        {"Redo", "Ctrl+Shift+Z"},
    };
    // Looking each button up by its text and then comparing its title keeps the shortcuts named in
    // the hints tied to the right button.
    for (auto& [text, title] : buttons) EXPECT_EQ(attr_of(*page, page->get({.tag = "button", .text = text}), "title"), title);
    EXPECT_TRUE(page->find({.tag = "aside", .cls = "inspector"}).has_value());
    // One clip across the whole strip and nothing else.
    auto clips = page->find_all({.cls = "clip"});
    // Without splits the whole recording is one clip, from 0% to 100%.
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(style_of(*page, clips[0], "left"), "0%");
    EXPECT_EQ(style_of(*page, clips[0], "width"), "100%");
    EXPECT_TRUE(page->find_all({.cls = "cut"}).empty());
}

TEST_F(Screen, TheSpeedChoiceIsOneUndoStepSavedAtOnce) {
    // 1.75 is a speed the file may hold though the list doesn't offer it. No option is then
    // marked, rather than the nearest one.
    open([](core::Project& p) { p.speed = 1.75; });
    for (uint32_t o : page->find_all({.tag = "option"})) EXPECT_EQ(prop_of(*page, o, "selected"), "false");
    uint32_t select = page->get({.tag = "select"});
    // The data of a change event as the page sends it: the option's value as text and its place
    // counted from zero, where 3 is "2" in the list 1, 1.25, 1.5, 2, 3.
    base::json::Value d = base::json::Value::object();
    d["value"] = "2";
    d["index"] = 3;
    page->fire(select, "change", d);
    page->settle();
    EXPECT_EQ(on_disk().speed, 2.0);
    EXPECT_EQ(prop_of(*page, page->get({.tag = "option", .text = "2×"}), "selected"), "true");
    // 60 s at double speed play in 30 s.
    EXPECT_EQ(page->text_of(page->get({.cls = "time"})), "0:00 / 0:30");
    d["value"] = "fast";
    page->fire(select, "change", d);
    page->settle();
    EXPECT_EQ(on_disk().speed, 2.0) << "a value that doesn't read changes nothing";
    // A single Undo has to reach 1.75. Had the unreadable "fast" left a step of its own, this
    // would come back to 2 instead.
    page->click(page->get({.tag = "button", .text = "Undo"}));
    page->settle();
    EXPECT_EQ(on_disk().speed, 1.75);
    page->click(page->get({.tag = "button", .text = "Redo"}));
    page->settle();
    EXPECT_EQ(on_disk().speed, 2.0);
}

TEST(LengthText, WholeMinutesAndSeconds) {
    // Seconds are cut, not rounded: 75.9 gives 1:15 and 59.999 stays 0:59. Minutes run past sixty,
    // so 3725 s are 62 minutes and 5 seconds. Negative, infinite and not-a-number lengths read
    // 0:00.
    const std::vector<std::pair<double, std::string>> cases = {
        {75.9, "1:15"}, {3725, "62:05"}, {0, "0:00"}, {-3, "0:00"}, {std::nan(""), "0:00"}, {59.999, "0:59"},
        {INFINITY, "0:00"},
    };
    for (auto& [seconds, text] : cases) EXPECT_EQ(length_text(seconds), text) << seconds;
}

TEST(InspectorChoice, TheFirstLiveSelectionWins) {
    using panels::FirstPanel;
    // The arguments stand for a hidden area, a zoom, a clip and music, in order of precedence.
    // Each row turns off the winner of the row above, so the next in line shows, down to the style
    // panel when nothing is selected.
    EXPECT_EQ(panels::first_panel_for(true, true, false, true), FirstPanel::Mask);
    EXPECT_EQ(panels::first_panel_for(false, true, true, true), FirstPanel::Zoom);
    EXPECT_EQ(panels::first_panel_for(false, false, true, true), FirstPanel::Clip);
    EXPECT_EQ(panels::first_panel_for(false, false, false, true), FirstPanel::Music);
    EXPECT_EQ(panels::first_panel_for(false, false, false, false), FirstPanel::Style);
}

// Follows the video through its two sources: the first error changes the route, the second shows
// the message, and metadata that loads after all takes the message away.
TEST_F(Screen, TheVideoTriesTheViewsOwnRouteOnceThenGivesUp) {
    open();
    uint32_t video = page->get({.tag = "video"});
    // The server's address is kept before the error, because the expected path is derived from it
    // and the attribute is about to change.
    std::string url = attr_of(*page, video, "src");
    page->fire(video, "error");
    page->settle();
    EXPECT_EQ(attr_of(*page, video, "src"), shellworks::media_protocol_path(url));
    EXPECT_TRUE(attr_of(*page, video, "src").starts_with("/media/"));
    EXPECT_FALSE(page->find({.text = "The recording can't be played here."}).has_value());
    // The second error finds the page's own route already in use. With no third source left, the
    // person is told.
    page->fire(video, "error");
    page->settle();
    EXPECT_TRUE(page->find({.tag = "p", .cls = "error", .text = "The recording can't be played here."}).has_value());
    // Metadata that arrives means the video plays after all, so the message goes. The source must
    // not go back to the server, which has already failed once.
    page->fire(video, "loadedmetadata");
    page->settle();
    EXPECT_FALSE(page->find({.text = "The recording can't be played here."}).has_value());
    EXPECT_TRUE(attr_of(*page, video, "src").starts_with("/media/")) << "the other route stays";
}

TEST_F(Screen, TheMusicPickerOpensAndACancelChangesNothing) {
    open();
    page->click(page->get({.tag = "button", .text = "+ Music"}));
    page->settle();
    EXPECT_TRUE(page->find({.tag = "h2", .text = "Music for this video"}).has_value());
    // Closing is the cancel here: the dialog goes and no song is written to the project.
    page->click(page->get({.tag = "button", .cls = "kit-pick-close"}));
    page->settle();
    EXPECT_FALSE(page->find({.tag = "h2", .text = "Music for this video"}).has_value());
    EXPECT_TRUE(on_disk().music.empty());
}

TEST_F(Screen, KeysFromThePageEditAndTheNoticeTellsARefusal) {
    open();
    // The page reports the playhead; keys then act at that time, here 10 s.
    post(*page, R"({"kind":"tick","t":10,"playing":false})");
    post(*page, R"({"kind":"key","key":"z","cmd":false,"shift":false})");
    // The zoom made by the key is selected at once, and its label gives the scale with one
    // decimal.
    auto zooms = page->find_all({.cls = "zoom"});
    ASSERT_EQ(zooms.size(), 1u);
    EXPECT_TRUE(has_class(*page, zooms[0], "selected"));
    EXPECT_EQ(page->text_of(zooms[0]), "1.8×");
    EXPECT_EQ(on_disk().zooms.size(), 1u);
    // The same key at the same time is refused, as the first zoom already covers 10 s. The notice
    // is the only sign of it.
    post(*page, R"({"kind":"key","key":"z","cmd":false,"shift":false})");
    EXPECT_TRUE(page->find({.tag = "p", .cls = "error", .text = "There's no room for a zoom here: move the playhead to a gap."})
                    .has_value());
    // Splitting at 10 s does succeed and makes two clips of one, yet the refusal from before must
    // stay readable.
    post(*page, R"({"kind":"key","key":"s","cmd":false,"shift":false})");
    EXPECT_EQ(page->find_all({.cls = "clip"}).size(), 2u);
    EXPECT_TRUE(page->find({.text = "There's no room for a zoom here: move the playhead to a gap."}).has_value())
        << "a successful action leaves the older notice";
}

TEST_F(Screen, TheNoticeStaysUntilANewerOneReplacesIt) {
    open();
    // The playhead hasn't moved from 0, where a split would leave an empty clip, so this click
    // brings the notice.
    page->click(page->get({.tag = "button", .text = "Split"}));  // at 0 s: refused
    page->settle();
    EXPECT_TRUE(page->find({.cls = "error", .text = "Too close to the start, the end or another split to split here."}).has_value());
    // Hiding from 20 s succeeds and is saved. It has nothing to tell, so the split's notice must
    // still be there afterwards.
    post(*page, R"({"kind":"tick","t":20,"playing":false})");
    page->click(page->get({.tag = "button", .text = "+ Hide"}));
    page->settle();
    EXPECT_TRUE(page->find({.cls = "error", .text = "Too close to the start, the end or another split to split here."}).has_value());
    EXPECT_EQ(on_disk().masks.size(), 1u);
}

// ---- The timeline and the overlays

TEST_F(Screen, LanesPlaceTheirItemsAgainstTheRecordingsLength) {
    // With a length of 40 s the percentages are easy to follow: the split at 10 gives clips of 25%
    // and 75%, and the zoom starting at 2 sits at 5%.
    open([](core::Project& p) {
        p.duration = 40;
        p.splits = {10};
        p.zooms = {{.start = 2, .end = 4, .scale = 2}, {.start = 20, .end = 30, .scale = 1.8f}};
        p.music = {{.file = "m.mp3", .name = "A very long song name", .start = 30, .end = 55, .volume = 1}};
        p.masks = {core::Mask{.start = 0, .end = 12.5, .w = 0.5f, .h = 0.5f, .cover = core::Cover::Blur},
                   core::Mask{.start = 5, .end = 6, .x = 0.25f, .w = 0.1f, .h = 0.1f}};
        p.cuts = {{.start = 1, .end = 2}, {.start = 35, .end = 36, .keep = true}};
        p.removed = {{0, 5}};
    });
    auto items = [&](const char* cls) { return page->find_all({.cls = cls}); };
    auto clips = items("clip");
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(style_of(*page, clips[0], "left"), "0%");
    EXPECT_EQ(style_of(*page, clips[0], "width"), "25%");
    EXPECT_EQ(style_of(*page, clips[1], "left"), "25%");
    EXPECT_EQ(style_of(*page, clips[1], "width"), "75%");
    // A clip counts as removed when its middle lies in a removed range. The clip from 0 to 10 has
    // its middle at 5, and the range from 0 to 5 doesn't include its own end.
    EXPECT_FALSE(has_class(*page, clips[0], "removed")) << "the midpoint 5 lies on the removed range's end";
    auto zooms = items("zoom");
    EXPECT_EQ(page->text_of(zooms[0]), "2.0×");
    EXPECT_EQ(page->text_of(zooms[1]), "1.8×");
    EXPECT_EQ(style_of(*page, zooms[0], "left"), "5%");
    auto music = items("music");
    ASSERT_EQ(music.size(), 1u);
    EXPECT_EQ(page->text_of(music[0]), "♪ A very long song name");
    EXPECT_EQ(attr_of(*page, music[0], "title"), "A very long song name");
    // The song runs from 30 to 55 but the recording ends at 40, so 10 of 40 seconds are drawn.
    EXPECT_EQ(style_of(*page, music[0], "width"), "25%") << "drawn only up to the end";
    auto spans = items("mask-span");
    // A blurring area is named for its cover; the second one sets no cover and gets the plain
    // label.
    EXPECT_EQ(page->text_of(spans[0]), "Blur");
    EXPECT_EQ(page->text_of(spans[1]), "Hidden");
    EXPECT_EQ(attr_of(*page, spans[0], "title"), "Hidden from the video here");
    EXPECT_EQ(style_of(*page, spans[0], "width"), "31.25%");
    // Two cuts are stored, one of them kept. Neither is drawn, since this project has no blank
    // parameters set.
    EXPECT_TRUE(items("cut").empty()) << "blank cutting is off";

    // The overlays.
    auto overlays = page->find_all({.cls = "mask"});
    ASSERT_EQ(overlays.size(), 2u);
    EXPECT_EQ(attr_of(*page, overlays[0], "class"), "mask blur");
    EXPECT_EQ(attr_of(*page, overlays[0], "data-index"), "0");
    // The overlay's times reach 0.2 s beyond the area at both ends: 0 - 0.2 and 12.5 + 0.2. The
    // start isn't held at zero.
    EXPECT_EQ(attr_of(*page, overlays[0], "data-from"), "-0.2");
    EXPECT_EQ(attr_of(*page, overlays[0], "data-until"), "12.7");
    // An area's place is stored as fractions of the picture, so x 0.25 is 25% and w 0.1 is 10%.
    EXPECT_EQ(style_of(*page, overlays[1], "left"), "25%");
    EXPECT_EQ(style_of(*page, overlays[1], "width"), "10%");
    std::vector<std::string> grips;
    // Four corner grips for each of the two overlays, in document order, present without a
    // selection. The class and the data attribute must name the same corner.
    for (uint32_t g : page->find_all({.cls = "grip"})) grips.push_back(attr_of(*page, g, "class") + "=" + attr_of(*page, g, "data-grip"));
    EXPECT_EQ(grips, (std::vector<std::string>{"grip nw=nw", "grip ne=ne", "grip sw=sw", "grip se=se", "grip nw=nw",
                                               "grip ne=ne", "grip sw=sw", "grip se=se"}));
}

// Walks one selection through the lanes: choosing an item lets go of one in another lane, and a
// second click lets go of a zoom but not of a clip.
TEST_F(Screen, ClicksSelectOneItemAndASecondClickLetsItGo) {
    open([](core::Project& p) {
        p.zooms = {{.start = 2, .end = 4, .scale = 2}, {.start = 20, .end = 30, .scale = 2}};
        p.music = {{.file = "m.mp3", .name = "Song", .start = 30, .end = 40, .volume = 1}};
        p.masks = {core::Mask{.start = 1, .end = 2, .w = 0.1f, .h = 0.1f}};
        p.splits = {10};
    });
    // Looks the element up anew for every click, so an element replaced by a render isn't clicked
    // by its old id. at() throws if the item isn't there.
    auto nth = [&](const char* cls, size_t i) { return page->find_all({.cls = cls}).at(i); };
    // Gives the places of the selected items in a lane, so that one comparison shows both that the
    // right one is marked and that no other is.
    auto selected = [&](const char* cls) {
        std::vector<size_t> on;
        auto all = page->find_all({.cls = cls});
        for (size_t i = 0; i < all.size(); ++i)
            if (has_class(*page, all[i], "selected")) on.push_back(i);
        return on;
    };
    // A song is selected first so that the click on the zoom has something to take over from.
    page->click(nth("music", 0));
    page->settle();
    page->click(nth("zoom", 1));
    page->settle();
    EXPECT_EQ(selected("zoom"), (std::vector<size_t>{1}));
    EXPECT_TRUE(selected("music").empty());
    page->click(nth("zoom", 1));
    page->settle();
    EXPECT_TRUE(selected("zoom").empty());
    page->click(nth("clip", 1));
    page->settle();
    page->click(nth("clip", 1));
    page->settle();
    EXPECT_EQ(selected("clip"), (std::vector<size_t>{1})) << "a second click keeps the clip";
    page->click(nth("mask-span", 0));
    page->settle();
    EXPECT_EQ(selected("mask-span"), (std::vector<size_t>{0}));
    // Choosing the span in the lane also marks its overlay on the stage, matched by index; an area
    // without a cover of its own is solid.
    EXPECT_EQ(attr_of(*page, page->get({.cls = "mask", .attr = "data-index", .attr_value = "0"}), "class"), "mask solid selected");
    EXPECT_TRUE(selected("clip").empty());
    // Splitting inside the selected clip changes its span: nothing is shown selected.
    post(*page, R"({"kind":"key","key":"Escape","cmd":false,"shift":false})");
    // With the split at 10 this clip runs from 10 to 60. The split at 40 makes 10 to 40 and 40 to
    // 60, neither of which is the span that was selected.
    page->click(nth("clip", 1));
    page->settle();
    post(*page, R"({"kind":"tick","t":40,"playing":false})");
    post(*page, R"({"kind":"key","key":"s","cmd":false,"shift":false})");
    EXPECT_TRUE(selected("clip").empty());
    EXPECT_EQ(page->find_all({.cls = "clip"}).size(), 3u);
}

TEST_F(Screen, APauseClickKeepsItAsOneUndoStep) {
    open([](core::Project& p) {
        // Blank cutting has to be on, or the stored cuts would not be drawn and there would be
        // nothing to click.
        p.blanks = core::default_blank_params();
        p.cuts = {{.start = 1, .end = 2}, {.start = 5, .end = 7}};
    });
    auto cuts = page->find_all({.cls = "cut"});
    ASSERT_EQ(cuts.size(), 2u);
    EXPECT_EQ(attr_of(*page, cuts[1], "title"), "Cut — click to keep it");
    page->click(cuts[1]);
    page->settle();
    // Looked up again after the click. The kept cut stays in the list with another class and
    // title, so that it can be clicked back.
    cuts = page->find_all({.cls = "cut"});
    EXPECT_EQ(attr_of(*page, cuts[1], "class"), "cut kept");
    EXPECT_EQ(attr_of(*page, cuts[1], "title"), "Kept — click to cut it");
    EXPECT_TRUE(on_disk().cuts[1].keep);
    // One Undo brings back both the look and the stored flag, so the click was a single step.
    page->click(page->get({.tag = "button", .text = "Undo"}));
    page->settle();
    EXPECT_EQ(attr_of(*page, page->find_all({.cls = "cut"})[1], "class"), "cut");
    EXPECT_FALSE(on_disk().cuts[1].keep);
}

TEST_F(Screen, OverlaysKeepTheirElementsAndDragsComeBackAsOneStep) {
    open([](core::Project& p) { p.masks = {core::Mask{.start = 1, .end = 3, .x = 0.1f, .y = 0.1f, .w = 0.2f, .h = 0.2f}}; });
    // The element's id is held on to: a drag in the page depends on its element, so an update must
    // change it in place and not make a new one.
    uint32_t overlay = page->get({.cls = "mask"});
    post(*page, R"({"kind":"pick","index":0})");
    EXPECT_EQ(attr_of(*page, overlay, "class"), "mask solid selected");
    // The page sends the finished drag as fractions of the picture. These four are sums of powers
    // of two, exact in a 32-bit float, so the comparison with the file below needs no tolerance.
    post(*page, R"({"kind":"mask","index":0,"x":0.5,"y":0.25,"w":0.125,"h":0.5})");
    EXPECT_EQ(page->get({.cls = "mask"}), overlay) << "the same element";
    EXPECT_EQ(style_of(*page, overlay, "left"), "50%");
    EXPECT_EQ(style_of(*page, overlay, "height"), "50%");
    EXPECT_EQ(on_disk().masks[0].x, 0.5f);
    // Delete with the hidden area selected; its selection now names nothing.
    post(*page, R"({"kind":"key","key":"Delete","cmd":false,"shift":false})");
    EXPECT_FALSE(page->find({.cls = "mask"}).has_value());
    EXPECT_TRUE(on_disk().masks.empty());
    // This is Undo by key. The area returns as a new element, so it has to be looked up again, and
    // the selection kept by index fits it once more.
    post(*page, R"({"kind":"key","key":"z","cmd":true,"shift":false})");
    overlay = page->get({.cls = "mask"});
    EXPECT_EQ(attr_of(*page, overlay, "class"), "mask solid selected") << "the selection holds again";
}

TEST(TimelineLength, AtLeastAMillisecond) {
    // Positions are divided by this length, so it has a floor of 0.001 s. Zero, negative and
    // not-a-number lengths all get the floor; 40 passes unchanged.
    EXPECT_EQ(timeline_length(0), 0.001);
    EXPECT_EQ(timeline_length(-4), 0.001);
    EXPECT_EQ(timeline_length(std::nan("")), 0.001);
    EXPECT_EQ(timeline_length(40), 40);
    EXPECT_EQ(item_left(10, 40), "25%");
    // 10 of 30 seconds, written out in full rather than rounded to a few digits.
    EXPECT_EQ(item_width(0, 10, 30), "33.33333333333333%");
    // 5 / 0.001 is 5000, thus 500000%. The position isn't limited to the strip; the floor just
    // keeps it finite.
    EXPECT_EQ(item_left(5, 0.001), "500000%");
}

}  // namespace
