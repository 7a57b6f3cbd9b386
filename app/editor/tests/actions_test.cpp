// The page's messages as the bridge reads and handles them, and the actions at the playhead.
#include <gtest/gtest.h>

#include <limits>

#include "app/editor/actions/bridge.hpp"
#include "app/editor/actions/playhead.hpp"
#include "app/editor/items.hpp"
#include "app/editor/operations.hpp"
#include "app/editor/tests/editor_test_support.hpp"
#include "ui/runtime.hpp"

namespace {

using namespace vesperlark;
using namespace vesperlark::editor;
using namespace vesperlark::editor::actions;
using namespace editor_test;
using base::json::Value;

// A text that doesn't parse fails the test by name and gives a default value, so the remaining
// rows of a table still run.
Value json(const char* text) {
    auto v = base::json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : Value();
}

// Field order doesn't matter and unknown fields such as `speed` are passed over. The kind must
// match in case, every field of that kind must be there, and nothing is converted: "3" is no
// number, 1 is no boolean, and an index of -1 or 1.5 is refused.
TEST(PreviewMessages, ReadAsTheirKindSays) {
    const std::vector<std::pair<const char*, std::optional<Msg>>> cases = {
        {R"({"kind":"tick","t":3,"playing":false})", Msg{Msg::Tick{3.0, false}}},
        {R"({"kind":"tick","t":12.25,"playing":true,"speed":2})", Msg{Msg::Tick{12.25, true}}},
        {R"({"playing":true,"t":1.5,"kind":"tick"})", Msg{Msg::Tick{1.5, true}}},
        {R"({"kind":"key","key":"z","cmd":true,"shift":false})", Msg{Msg::Key{"z", true, false}}},
        {R"({"kind":"pick","index":2})", Msg{Msg::Pick{2}}},
        {R"({"kind":"mask","index":0,"x":0.1,"y":0.2,"w":0.3,"h":1})", Msg{Msg::Mask{0, 0.1f, 0.2f, 0.3f, 1.0f}}},
        {R"({"kind":"Tick","t":3,"playing":false})", std::nullopt},
        {R"({"t":3,"playing":false})", std::nullopt},
        {R"({"kind":null,"t":3,"playing":false})", std::nullopt},
        {R"({"kind":"tick","t":null,"playing":false})", std::nullopt},
        {R"({"kind":"tick","t":"3","playing":false})", std::nullopt},
        {R"({"kind":"tick","t":3,"playing":1})", std::nullopt},
        {R"({"kind":"key","key":7,"cmd":false,"shift":false})", std::nullopt},
        {R"({"kind":"key","key":"z","cmd":false})", std::nullopt},
        {R"({"kind":"pick","index":-1})", std::nullopt},
        {R"({"kind":"pick","index":1.5})", std::nullopt},
        {R"({"kind":"mask","index":0,"x":0.1,"y":0.2,"w":0.3})", std::nullopt},
        {R"(["tick"])", std::nullopt},
        {R"("tick")", std::nullopt},
    };
    for (auto& [text, expected] : cases) EXPECT_EQ(Msg::read(json(text)), expected) << text;
}

// The editor screen's signals and the five actions, counted.
struct Screen {
    // Holds nothing of a take until a fixture assigns it from EditorState::create, which must come
    // before the first message.
    EditorState state;
    ui::Signal<double> playhead{0.0};
    ui::Signal<bool> playing{false};
    Selections s{ui::Signal<std::optional<size_t>>(std::nullopt), ui::Signal<std::optional<ClipSpan>>(std::nullopt),
                 ui::Signal<std::optional<size_t>>(std::nullopt), ui::Signal<std::optional<size_t>>(std::nullopt)};
    std::vector<std::string> called;
    // The callbacks hold this Screen's address: a copy of the Screen would still record its calls
    // in the original's `called`.
    BridgeActions actions{
        .add_zoom_at_playhead = [this] { called.push_back("zoom"); },
        .split_at_playhead = [this] { called.push_back("split"); },
        .toggle_music_at_playhead = [this] { called.push_back("music"); },
        .add_mask_at_playhead = [this] { called.push_back("hide"); },
        .trim_at_playhead = [this](bool before) { called.push_back(before ? "trim before" : "trim after"); },
    };
    // Hands the message straight to the handler, without a page or a running bridge task, so its
    // effects can be checked on the next line.
    void send(const Msg& m) { handle_preview_message(m, playhead, playing, s, state, actions); }
    void key(std::string k, bool cmd = false, bool shift = false) { send(Msg{Msg::Key{std::move(k), cmd, shift}}); }
};

class Bridge : public ::testing::Test {
protected:
    // Three zooms and three hidden areas leave room to delete one and watch the indexes shift. The
    // split at 20 makes the clip from 0 to 20 that the deletion test removes.
    void SetUp() override {
        take = make_take(dir.path, "Bridge", 60);
        core::Project p = read_project(take.project_path());
        p.zooms = {{.start = 1, .end = 2, .scale = 2}, {.start = 5, .end = 6, .scale = 2}, {.start = 9, .end = 10, .scale = 2}};
        p.masks = {core::Mask{.start = 1, .end = 2, .w = 0.1f, .h = 0.1f}, core::Mask{.start = 3, .end = 4, .w = 0.1f, .h = 0.1f},
                   core::Mask{.start = 5, .end = 6, .w = 0.1f, .h = 0.1f}};
        p.splits = {20};
        // Saved before the state is created, because EditorState::create loads the file again and
        // keeps no file time when its content differs from `p`.
        ASSERT_TRUE(p.save(take.project_path()).has_value());
        screen.state = EditorState::create(p, take.project_path());
    }
    const core::Project& project() { return screen.state.project.peek(); }

    TempDir dir{"bridge"};
    Take take;
    Screen screen;
};

// An empty list means that none of the five counted callbacks ran; a change made directly to the
// state wouldn't show here. The letters act only in lower case and without Control, while "["
// trims with or without Shift.
TEST_F(Bridge, KeysDoWhatTheirTableSays) {
    struct Case {
        std::string key;
        bool cmd, shift;
        std::vector<std::string> called;
    };
    const std::vector<Case> cases = {
        {"z", false, false, {"zoom"}},      {"s", false, false, {"split"}},        {"h", false, false, {"hide"}},
        {"m", false, false, {"music"}},     {"[", false, false, {"trim before"}},  {"[", false, true, {"trim before"}},
        {"]", false, true, {"trim after"}}, {"Z", false, false, {}},                {"z", false, true, {}},
        {"Z", true, false, {}},             {"s", true, false, {}},                 {"[", true, false, {}},
        {"S", false, false, {}},            {"Escape", true, false, {}},            {"x", false, false, {}},
    };
    for (const Case& c : cases) {
        // Emptied for every row, so that a row sees only the calls of its own key.
        screen.called.clear();
        screen.key(c.key, c.cmd, c.shift);
        EXPECT_EQ(screen.called, c.called) << c.key << " cmd " << c.cmd << " shift " << c.shift;
    }
}

TEST_F(Bridge, ControlZUndoesAndControlShiftZRedoes) {
    set_style_padding(screen.state, 0.2);
    // Ends the gesture, so the padding from before it, 0.06, becomes the one undo step the keys
    // below move over.
    commit_edit(screen.state);
    screen.key("z", true, false);
    EXPECT_FLOAT_EQ(project().style.padding, 0.06f);
    screen.key("Z", true, true);
    EXPECT_FLOAT_EQ(project().style.padding, 0.2f);
    // Undoes once more so that the redo can be tried with a lower-case z too: with Control and
    // Shift held, both letters redo.
    screen.key("z", true, false);
    screen.key("z", true, true);
    EXPECT_FLOAT_EQ(project().style.padding, 0.2f);
    // Undo and redo save the project themselves, so the file holds 0.2 again without another
    // commit.
    EXPECT_FLOAT_EQ(read_project(take.project_path()).style.padding, 0.2f);
}

// The selection signals aren't moved or cleared when an item goes, so the same index may name the
// next item or none at all. Each press that removes something is one undo step.
TEST_F(Bridge, DeleteTakesTheFirstSelectionThatHolds) {
    screen.s.selected_zoom.set(0);
    screen.s.selected_mask.set(1);
    screen.key("Delete");
    EXPECT_EQ(project().masks.size(), 2u) << "the hidden area goes, not the zoom";
    EXPECT_EQ(project().zooms.size(), 3u);
    EXPECT_EQ(screen.s.selected_mask.peek(), 1u) << "the selection now names the former third";
    // The areas started at 1, 3 and 5; without index 1 the list is 1 and 5, so index 1 now starts
    // at 5.
    EXPECT_EQ(project().masks[1].start, 5);
    screen.key("Backspace", false, true);
    EXPECT_EQ(project().masks.size(), 1u);
    // One area is left and the selection still says 1, so it names nothing. Three presses have
    // made two undo steps, which shows that this one didn't delete a zoom either.
    screen.key("Delete");
    EXPECT_EQ(project().masks.size(), 1u) << "an index past the end deletes nothing";
    EXPECT_EQ(screen.state.history.peek().undo.size(), 2u);

    // The hidden area's selection has to be emptied first, because it would be taken before the
    // zoom.
    screen.s.selected_mask.set(std::nullopt);
    screen.s.selected_zoom.set(2);
    screen.key("Delete");
    EXPECT_EQ(project().zooms.size(), 2u);
    EXPECT_EQ(screen.s.selected_zoom.peek(), 2u) << "the signal keeps 2 with two zooms left";

    screen.s.selected_zoom.set(std::nullopt);
    // The span must equal a clip's start and end exactly; the split at 20 gives this one.
    screen.s.selected_clip.set(ClipSpan{0, 20});
    screen.key("Backspace");
    EXPECT_EQ(project().removed, (std::vector<core::Range>{{0, 20}}));
    // Deleting a clip is a switch: the first press puts 0 to 20 on the removed list, the second,
    // with the same span still selected, takes it off again.
    screen.key("Backspace");
    EXPECT_TRUE(project().removed.empty());
    EXPECT_EQ(read_project(take.project_path()), project());

    screen.s.selected_clip.set(std::nullopt);
    size_t steps = screen.state.history.peek().undo.size();
    screen.key("Delete");
    EXPECT_EQ(screen.state.history.peek().undo.size(), steps) << "nothing selected: nothing happens";
}

// With Control, Escape leaves the selections alone; Shift makes no difference and all four are
// cleared.
TEST_F(Bridge, EscapeClearsTheSelectionsButNotWithControl) {
    screen.s.selected_zoom.set(0);
    screen.s.selected_music.set(0);
    screen.s.selected_clip.set(ClipSpan{0, 20});
    screen.s.selected_mask.set(0);
    screen.key("Escape", true, false);
    EXPECT_TRUE(screen.s.selected_zoom.peek().has_value());
    screen.key("Escape", false, true);
    EXPECT_FALSE(screen.s.selected_zoom.peek() || screen.s.selected_music.peek() || screen.s.selected_clip.peek() ||
                 screen.s.selected_mask.peek());
}

TEST_F(Bridge, TicksPicksAndDragsFromThePage) {
    screen.s.selected_zoom.set(1);
    screen.send(Msg{Msg::Tick{4.5, true}});
    EXPECT_EQ(screen.playhead.peek(), 4.5);
    EXPECT_TRUE(screen.playing.peek());
    // Only three areas exist, yet 7 is stored as it came. Code that reads the selection has to
    // pass it through `live_index`, which gives none for an index past the end. A pick also clears
    // the zoom selection.
    screen.send(Msg{Msg::Pick{7}});
    EXPECT_EQ(screen.s.selected_mask.peek(), 7u) << "not compared with the number of hidden areas";
    EXPECT_FALSE(screen.s.selected_zoom.peek().has_value());
    // One message is a whole gesture: the new place is already in the file and there is one undo
    // step, without a commit by the caller.
    screen.send(Msg{Msg::Mask{0, 0.4f, 0.5f, 0.2f, 0.3f}});
    const core::Mask m = read_project(take.project_path()).masks[0];
    EXPECT_FLOAT_EQ(m.x, 0.4f);
    EXPECT_FLOAT_EQ(m.h, 0.3f);
    EXPECT_EQ(screen.state.history.peek().undo.size(), 1u);
    screen.send(Msg{Msg::Mask{9, 0.4f, 0.5f, 0.2f, 0.3f}});
    EXPECT_EQ(screen.state.history.peek().undo.size(), 1u) << "past the end: no step";
}

// The bridge task itself, reading the page's channel.
Screen* bridged = nullptr;
// The component takes no props, so the test passes its Screen through `bridged`, which must be set
// before the component is mounted.
ui::Element Bridged() {
    ui::use_task([] {
        return preview_bridge(bridged->playhead, bridged->playing, bridged->s, bridged->state, bridged->actions);
    });
    return ui::el("div");
}

// The -1 of the third message can't be read as an index, which ends the task's reading. The tick
// to 9 behind it is valid by itself but is never handled, so the playhead stays at 2.
TEST_F(Bridge, TheTaskReadsInOrderAndStopsAtTheFirstUnreadableMessage) {
    bridged = &screen;
    ui::Headless page(ui::component(Bridged));
    // The task has to run up to its wait for messages before its channel can be looked up. The
    // channel is found by the script line that hands it to the page, so that text and the bridge's
    // must agree.
    page.settle();
    auto channel = page.channel_of("window.tm.send = (value) => channel.send(value);");
    ASSERT_TRUE(channel.has_value());
    page.post(*channel, json(R"({"kind":"tick","t":2,"playing":true})"));
    page.post(*channel, json(R"({"kind":"key","key":"z","cmd":false,"shift":false})"));
    page.settle();
    EXPECT_EQ(screen.playhead.peek(), 2.0);
    EXPECT_EQ(screen.called, (std::vector<std::string>{"zoom"}));
    page.post(*channel, json(R"({"kind":"pick","index":-1})"));
    page.post(*channel, json(R"({"kind":"tick","t":9,"playing":false})"));
    page.settle();
    EXPECT_EQ(screen.playhead.peek(), 2.0) << "nothing is handled after an unreadable message";
    // `screen` is destroyed with the fixture, so the global pointer is emptied before that.
    bridged = nullptr;
}

// A whole number has no decimal point, and a tiny one is written out in full, never with an
// exponent: 1e-7 becomes 0.0000001.
TEST(PreviewTexts, SeekTimesAreShortestPlainNumbers) {
    EXPECT_EQ(seek_text(0), "window.tm.seek(0)");
    EXPECT_EQ(seek_text(12.25), "window.tm.seek(12.25)");
    EXPECT_EQ(seek_text(3.0), "window.tm.seek(3)");
    EXPECT_EQ(seek_text(0.1), "window.tm.seek(0.1)");
    EXPECT_EQ(seek_text(1e-7), "window.tm.seek(0.0000001)");
}

// `fallback` records that the other route is already in use, so a second error has nowhere left to
// go and sets `unplayable`. A successful load clears only `unplayable`; the route stays switched,
// so a later error gives up at once.
TEST(VideoHandlers, TheFirstErrorSwitchesRouteTheSecondGivesUp) {
    ui::Signal<bool> fallback(false), unplayable(false);
    on_video_error(fallback, unplayable);
    EXPECT_TRUE(fallback.peek());
    EXPECT_FALSE(unplayable.peek());
    on_video_error(fallback, unplayable);
    EXPECT_TRUE(unplayable.peek());
    on_video_loaded(unplayable);
    EXPECT_FALSE(unplayable.peek());
    EXPECT_TRUE(fallback.peek());
}

// ---- The actions at the playhead

class Playhead : public ::testing::Test {
protected:
    // The pointer has samples at 0 s and 10 s only; a playhead beyond 10 s gets the last one.
    // Zooms the take came with are dropped, so the tests count from none.
    void SetUp() override {
        events->cursor = {{0, 0.1f, 0.2f}, {10, 0.3f, 0.4f}};
        take = make_take(dir.path, "Playhead", 60, {.seconds = 1}, events.get());
        base = read_project(take.project_path());
        base.zooms.clear();
    }
    // A fresh screen over the project `p`.
    void open(const core::Project& p) {
        // The callbacks are built again after the state is replaced, since the earlier ones were
        // given the handles of the former state. The playhead isn't reset: it keeps the value of
        // the case before until the test sets it.
        ASSERT_TRUE(p.save(take.project_path()).has_value());
        screen.state = EditorState::create(p, take.project_path());
        screen.s.selected_zoom.set(std::nullopt);
        screen.s.selected_clip.set(std::nullopt);
        screen.s.selected_music.set(std::nullopt);
        screen.s.selected_mask.set(std::nullopt);
        actions = playhead_action_callbacks(take.folder, screen.state, events, screen.playhead, screen.s);
    }
    const core::Project& project() { return screen.state.project.peek(); }
    std::optional<std::string> notice() { return screen.state.notice.peek(); }
    size_t steps() { return screen.state.history.peek().undo.size(); }

    TempDir dir{"playhead"};
    Take take;
    std::shared_ptr<core::EventLog> events = std::make_shared<core::EventLog>();
    core::Project base;
    Screen screen;
    PlayheadActions actions;
};

TEST_F(Playhead, Zooms) {
    open(base);
    screen.s.selected_mask.set(3);
    screen.s.selected_music.set(0);
    // One second before the end of the 60 s take, so the new zoom is cut to 59 to 60.
    screen.playhead.set(59);
    actions.add_zoom_at_playhead();
    ASSERT_EQ(project().zooms.size(), 1u);
    EXPECT_EQ(project().zooms[0].start, 59);
    EXPECT_EQ(project().zooms[0].end, 60);
    EXPECT_EQ(project().zooms[0].scale, 1.8f);
    EXPECT_FLOAT_EQ(project().zooms[0].x, 0.3f) << "the pointer's position at the playhead";
    EXPECT_EQ(screen.s.selected_zoom.peek(), 0u);
    EXPECT_FALSE(screen.s.selected_mask.peek().has_value());
    EXPECT_EQ(screen.s.selected_music.peek(), 0u) << "the music selection is left as it is";
    EXPECT_EQ(steps(), 1u);

    // Both times lie inside the zoom just added, and only 0.2 s and 0.5 s before the end of the
    // take. A refusal sets the notice and leaves the list and the undo steps alone.
    for (double t : {59.8, 59.5}) {
        screen.playhead.set(t);
        actions.add_zoom_at_playhead();
        EXPECT_EQ(notice(), no_room_for_zoom) << t;
        EXPECT_EQ(project().zooms.size(), 1u);
        EXPECT_EQ(steps(), 1u);
    }

    core::Project none = base;
    // The callbacks share this log, so emptying it takes the pointer's position away from them;
    // the zoom then centres on 0.5, 0.5.
    events->cursor.clear();
    open(none);
    screen.playhead.set(5);
    actions.add_zoom_at_playhead();
    EXPECT_EQ(project().zooms.at(0).x, 0.5f);
    EXPECT_EQ(project().zooms.at(0).y, 0.5f);
}

// With a split at 10 the clips are 0 to 10 and 10 to 60. Each of the first three times is 0.05 s
// from an edge: the start, the split and the end.
TEST_F(Playhead, SplitsTrimsAndHiddenAreas) {
    core::Project p = base;
    p.splits = {10};
    open(p);
    for (double t : {0.05, 10.05, 59.95}) {
        screen.playhead.set(t);
        actions.split_at_playhead();
        EXPECT_EQ(notice(), too_close_to_split) << t;
    }
    EXPECT_EQ(steps(), 0u);
    screen.s.selected_clip.set(ClipSpan{0, 10});
    // The playhead stands exactly on the split, so trimming before it removes the whole clip that
    // ends there, 0 to 10, and needs no new split.
    screen.playhead.set(10);
    actions.trim_at_playhead(true);
    EXPECT_EQ(project().removed, (std::vector<core::Range>{{0, 10}}));
    EXPECT_FALSE(screen.s.selected_clip.peek().has_value());
    // Inside the clip from 10 to 60, trimming after the playhead adds a split at 30 and removes 30
    // to 60, the part up to the clip's end.
    screen.playhead.set(30);
    actions.trim_at_playhead(false);
    EXPECT_EQ(project().removed, (std::vector<core::Range>{{0, 10}, {30, 60}}));
    EXPECT_EQ(project().splits, (std::vector<double>{10, 30}));

    // Adding a hidden area selects it and clears the other three selections, the music included,
    // unlike adding a zoom.
    screen.s.selected_zoom.set(0);
    screen.s.selected_clip.set(ClipSpan{10, 30});
    screen.s.selected_music.set(0);
    screen.playhead.set(10);
    actions.add_mask_at_playhead();
    EXPECT_EQ(screen.s.selected_mask.peek(), 0u);
    EXPECT_FALSE(screen.s.selected_zoom.peek() || screen.s.selected_clip.peek() || screen.s.selected_music.peek());
    EXPECT_EQ(read_project(take.project_path()), project());
}

TEST_F(Playhead, TheMusicKey) {
    const double inf = std::numeric_limits<double>::infinity();
    core::Project one = base;
    // The item plays from 5 to 20, so at 20 the song has reached 15 s. That is the `from` expected
    // of the item that goes on at 30.
    one.music = {{.file = "music-1.mp3", .name = "One", .start = 5, .end = 20, .from = 0, .volume = 0.4f, .fade = 2}};
    struct Case {
        const char* name;
        core::Project project;
        double t;
        // Runs after the key was handled and reads the fixture's present state, so it sees the
        // project of its own row.
        std::function<void()> check;
    };
    const std::vector<Case> cases = {
        {"0.3 s after an item's start removes it", one, 5.3, [&] { EXPECT_TRUE(project().music.empty()); }},
        {"2 s after it, the item ends at the playhead", one, 7, [&] { EXPECT_EQ(project().music.at(0).end, 7); }},
        {"after the song: it goes on from where it stopped", one, 30,
         [&] {
             ASSERT_EQ(project().music.size(), 2u);
             const core::Music& m = project().music[1];
             EXPECT_EQ(m.start, 30);
             EXPECT_EQ(m.end, 60);
             EXPECT_EQ(m.from, 15);
             EXPECT_EQ(m.volume, 0.4f);
             EXPECT_EQ(m.fade, 2);
             EXPECT_EQ(screen.s.selected_zoom.peek(), 1u) << "the selections stay";
         }},
        {"before every item: the last song from its beginning, up to the first item", one, 1,
         [&] {
             // The new item goes in front, as the list is expected in order of start, and ends at
             // 5, where the old one begins.
             ASSERT_EQ(project().music.size(), 2u);
             EXPECT_EQ(project().music[0].start, 1);
             EXPECT_EQ(project().music[0].end, 5);
             EXPECT_EQ(project().music[0].from, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row gets a new state with an empty history, which is why each expects exactly one
        // undo step.
        open(c.project);
        screen.s.selected_zoom.set(1);
        screen.s.selected_music.set(0);
        screen.playhead.set(c.t);
        actions.toggle_music_at_playhead();
        c.check();
        EXPECT_EQ(steps(), 1u);
        EXPECT_FALSE(notice().has_value());
        EXPECT_EQ(read_project(take.project_path()), project());
    }
    // `base` has no music item, so there is no last song to go on with and the key only sets the
    // notice.
    open(base);
    actions.toggle_music_at_playhead();
    EXPECT_EQ(notice(), no_song_yet);
    EXPECT_EQ(steps(), 0u);

    core::Project full = one;
    // The items now end at 19.8 and start at 20, so a playhead at 19.9 stands in a gap with 0.1 s
    // left before the next song.
    full.music.push_back({.file = "music-1.mp3", .name = "One", .start = 20, .end = 60, .volume = 0.4f, .fade = 2});
    full.music[0].end = 19.8;
    open(full);
    screen.playhead.set(19.9);
    actions.toggle_music_at_playhead();
    EXPECT_EQ(notice(), no_room_for_music);
    EXPECT_EQ(steps(), 0u);
    (void)inf;
}

// The song is copied into the take folder under a name of its own, while the shown name drops only
// the last extension, leaving "Theme.final". Volume and fade are a new song's 0.3 and 1, not the
// 0.4 and 2 of the item it cuts short.
TEST_F(Playhead, ASongFromThePicker) {
    fs::path song = dir.path / "Theme.final.mp3";
    make_song(song);
    core::Project p = base;
    p.music = {{.file = "music-1.mp3", .name = "One", .start = 8, .end = 30, .volume = 0.4f, .fade = 2}};
    open(p);
    screen.s.selected_zoom.set(0);
    screen.s.selected_mask.set(0);
    screen.playhead.set(10);
    actions.add_song_at_playhead(song);
    ASSERT_EQ(project().music.size(), 2u);
    EXPECT_EQ(project().music[0].end, 10) << "the song under the playhead ends there";
    const core::Music& m = project().music[1];
    EXPECT_EQ(m.name, "Theme.final");
    EXPECT_TRUE(m.file.starts_with("music-") && m.file.ends_with(".mp3")) << m.file;
    EXPECT_TRUE(fs::exists(take.folder / m.file));
    EXPECT_EQ(m.start, 10);
    EXPECT_EQ(m.end, 60);
    EXPECT_EQ(m.volume, 0.3f);
    EXPECT_EQ(m.fade, 1.0);
    EXPECT_EQ(screen.s.selected_music.peek(), 1u);
    EXPECT_FALSE(screen.s.selected_zoom.peek() || screen.s.selected_mask.peek());
    EXPECT_EQ(steps(), 1u);

    // The song added at 10 has played only 0.2 s here. The pick is refused and both items stay,
    // where the music key would remove an item 0.3 s after its start.
    screen.playhead.set(10.2);
    actions.add_song_at_playhead(song);
    EXPECT_EQ(notice(), no_room_for_music);
    EXPECT_EQ(project().music.size(), 2u);

    size_t before = steps();
    // The file doesn't exist. Only the beginning of the notice is compared, since the rest is the
    // text of the underlying error.
    actions.add_song_at_playhead(dir.path / "gone.mp3");
    ASSERT_TRUE(notice().has_value());
    EXPECT_TRUE(notice()->starts_with("Can't use that song: ")) << *notice();
    EXPECT_EQ(steps(), before);
}

// Every way out closes the picker. An empty pick is no edit, like a cancel; from two paths one
// music item is made.
TEST_F(Playhead, ThePickerOpensClosesAndAddsOnlyTheFirstSong) {
    fs::path song = dir.path / "a.mp3";
    make_song(song);
    open(base);
    ui::Signal<bool> picker(false);
    on_add_music_click(picker);
    EXPECT_TRUE(picker.peek());
    on_music_pick_cancel(picker);
    EXPECT_FALSE(picker.peek());
    EXPECT_EQ(steps(), 0u);
    on_add_music_click(picker);
    on_music_pick(picker, actions, {});
    EXPECT_FALSE(picker.peek());
    EXPECT_EQ(steps(), 0u);
    on_add_music_click(picker);
    on_music_pick(picker, actions, {song.string(), (dir.path / "b.mp3").string()});
    EXPECT_FALSE(picker.peek());
    EXPECT_EQ(project().music.size(), 1u);
}

}  // namespace
