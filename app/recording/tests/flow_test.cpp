// The record flow's decisions, the tray's texts, where the area picker opens and the picker
// itself in the headless page model.

#include <gtest/gtest.h>

#include "app/recording/area_picker.hpp"
#include "app/recording/record_flow.hpp"
#include "app/recording/tests/support.hpp"
#include "app/recording/tray.hpp"
#include "ui/runtime.hpp"

using namespace vesperlark::recording;
using namespace recording_test;
namespace capture = vesperlark::capture;
namespace core = vesperlark::core;
namespace shell = vesperlark::shell;

// The cases fix three rules: letter case doesn't matter, Claude wins when both names appear, and a
// text with neither name, the empty one included, becomes MCP. "ÇODEX" falls to MCP because its
// first letter isn't a C, while a stray non-ASCII letter after "Codex" doesn't spoil the match.
TEST(RecordFlow, ClientLabels) {
    struct Case {
        std::string client, label;
    } cases[] = {{"Claude Desktop", "Claude"}, {"codex-cli", "Codex"},        {"", "MCP"},
                 {"MCP", "MCP"},               {"claude and codex", "Claude"}, {"CLAUDE-CODE", "Claude"},
                 {"ÇODEX", "MCP"},             {"Codex\u0130", "Codex"}};
    for (const auto& c : cases) EXPECT_EQ(client_label(c.client), c.label) << c.client;
}

TEST(RecordFlow, CaptureOptionsOfAWindowStart) {
    core::Settings settings;
    settings.system_audio = true;
    auto options = window_capture_options(capture::CaptureTarget::display(), true, settings);
    EXPECT_EQ(options.fps, 60u);
    EXPECT_FALSE(options.hevc);
    EXPECT_TRUE(options.microphone);
    EXPECT_TRUE(options.system_audio);
    EXPECT_TRUE(options.trim_start);
    EXPECT_FALSE(options.microphone_device);
    // Trimming the start follows the caller's flag, not the settings: with default settings and
    // false it stays off.
    EXPECT_FALSE(window_capture_options(capture::CaptureTarget::display(), false, {}).trim_start);
}

namespace {

// The record flow over a capture handle whose commands the test reads.
struct Flow {
    // Declared first, so it is constructed before the members below and destroyed after them.
    Home home;
    // The test keeps this end of the channel while the flow holds a sender to it. No capture
    // worker runs, so a command stays queued until the test takes it with try_recv.
    base::ChannelPtr<capture::CaptureCommand> commands = base::make_channel<capture::CaptureCommand>();
    base::ChannelPtr<AreaMessage> areas = base::make_channel<AreaMessage>();
    std::shared_ptr<Surroundings> world = std::make_shared<Surroundings>();
    FlowContext flow{.view = make_signals(),
                     .capture = {base::Sender<capture::CaptureCommand>(commands), base::make_channel<capture::CaptureEvent>()},
                     .area_sender = base::Sender<AreaMessage>(areas)};
    int shown = 0, pickers = 0;
    std::vector<fs::path> registered;
    // A start runs from toggle_recording through create to begin, which queues the Start command.
    // Both callbacks capture this, so a Flow has to stay where it was built: a copy's callbacks
    // would still work on the original's signals.
    BeginCapture begin{[this](fs::path folder, capture::CaptureOptions options) {
        begin_capture(flow, folder, std::move(options));
    }};
    CreateTakeFolder create{[this](capture::CaptureTarget target, bool trim) { create_take_folder(flow, begin, target, trim); }};

    Flow() {
        world->show_main_window = [this] { ++shown; };
        world->register_take = [this](const fs::path& f) { registered.push_back(f); };
        // Only counts the request and drops the sender, so no choice ever comes back and the flow
        // stays in choosing_area for as long as the test needs.
        world->open_area_picker = [this](base::Sender<AreaMessage>) { ++pickers; };
        flow.world = world;
    }
    void toggle(bool trim) { toggle_recording(flow, create, trim); }
    std::string state() const { return std::string(state_word(flow.view.recorder.peek(), flow.view.choosing_area.peek())); }
};

}  // namespace

TEST(RecordFlow, AStartFromTheWindowBeginsAtOnce) {
    for (bool trim : {true, false}) {
        Flow f;
        // Old messages are put in first, so the checks below prove that a new start clears both
        // instead of finding them empty anyway.
        f.flow.view.error_line.set("an old failure");
        f.flow.view.stop_notice.set("an old notice");
        f.toggle(trim);
        EXPECT_EQ(f.state(), "starting");
        EXPECT_FALSE(f.flow.view.error_line.peek());
        EXPECT_FALSE(f.flow.view.stop_notice.peek());
        auto folder = f.flow.view.current_take.peek();
        ASSERT_TRUE(folder);
        EXPECT_TRUE(fs::is_directory(*folder));
        EXPECT_EQ(folder->parent_path(), f.home.library);
        EXPECT_EQ(f.registered, std::vector<fs::path>{*folder});
        // The whole start happens inside toggle, so the command is already queued and no waiting
        // is needed.
        auto command = f.commands->try_recv();
        ASSERT_TRUE(command);
        EXPECT_EQ(command->kind, capture::CaptureCommand::Kind::Start);
        EXPECT_EQ(command->folder, *folder);
        EXPECT_EQ(command->options.trim_start, trim);
        EXPECT_EQ(command->options.source, capture::CaptureTarget::display());
    }
}

TEST(RecordFlow, StopsAskForTheEndTrimOnlyFromTheButtonAndTheTray) {
    for (bool trim : {true, false}) {
        // A stop has to work before the first frame too, so Starting is tried beside Recording.
        // Each round gets a fresh Flow, because the first stop leaves the state at saving.
        for (RecorderState running : {RecorderState(Starting{}), RecorderState(Recording{Clock::now()})}) {
            Flow f;
            f.flow.view.recorder.set(running);
            f.toggle(trim);
            EXPECT_EQ(f.state(), "saving");
            auto command = f.commands->try_recv();
            ASSERT_TRUE(command);
            EXPECT_EQ(command->kind, capture::CaptureCommand::Kind::Stop);
            // The flag that means "trim the start" when idle is passed on as trim_end when the
            // same call stops a recording.
            EXPECT_EQ(command->trim_end, trim);
            // Pressing again while saving changes nothing.
            f.toggle(trim);
            EXPECT_EQ(f.state(), "saving");
            EXPECT_FALSE(f.commands->try_recv());
        }
    }
}

TEST(RecordFlow, AStopFromTheWindowNamesThePersonOnARemoteRecording) {
    Flow f;
    // A current remote recording is what marks the take as an assistant's. The stop must write who
    // ended it there, since the client's outcome is put together later, after saving.
    f.flow.view.remote.update([](RemoteStatus& s) { s.current = RemoteRecording{.recording_id = "x"}; });
    f.flow.view.recorder.set(Recording{Clock::now()});
    f.toggle(true);
    EXPECT_EQ(f.flow.view.remote.peek().current->stopped_by, "the person, from Vesperlark");
}

// Cancelling in the countdown has to undo everything a remote start set up: answer the start with
// an error, let go of waiting stops, delete the folder and clear the current recording. Nothing
// goes to the capture, which hasn't been told to start yet.
TEST(RecordFlow, ThePersonCancelsARemoteCountdown) {
    Flow f;
    fs::path folder = f.home.library / "Remote";
    // The folder is really made on disk, otherwise the check that it is gone would pass without
    // any deletion.
    fs::create_directories(folder);
    auto start = base::make_channel<shell::RemoteReply>();
    auto stop = base::make_channel<shell::RemoteReply>();
    f.flow.view.remote.update([&](RemoteStatus& s) {
        s.current = RemoteRecording{.reply = shell::Reply(start), .recording_id = "Remote", .folder = folder};
        // A stop request that came during the countdown and still waits for its outcome.
        s.current->waiting.emplace_back(stop);
    });
    f.flow.view.recorder.set(CountingDown{Clock::now() + std::chrono::seconds(3)});
    f.toggle(false);
    EXPECT_EQ(f.state(), "idle");
    auto answer = start->try_recv();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error(), "The person cancelled the recording during the countdown.");
    EXPECT_FALSE(stop->try_recv());  // dropped unanswered
    // The channel closes because the waiting reply is destroyed along with the recording that
    // owned it, so the stop's caller sees an end instead of waiting on.
    EXPECT_TRUE(stop->closed());
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(f.flow.view.remote.peek().current);
    EXPECT_FALSE(f.flow.view.remote.peek().last_recording);
    EXPECT_FALSE(f.commands->try_recv());
}

TEST(RecordFlow, SourcesOtherThanTheScreen) {
    {
        Flow f;  // a window source without a chosen window
        f.flow.view.settings.update([](auto& s) { s.source = core::CaptureSource::Window; });
        f.toggle(true);
        // A refused start brings the main window forward, since that is where the error line and
        // the window choice are.
        EXPECT_EQ(f.flow.view.error_line.peek(), "Choose the window to record first.");
        EXPECT_EQ(f.shown, 1);
        EXPECT_EQ(f.state(), "idle");
        // The same press works once a window is chosen, so the refusal left nothing behind that
        // blocks a later start.
        f.flow.view.chosen_window.set(42);
        f.toggle(true);
        auto command = f.commands->try_recv();
        ASSERT_TRUE(command);
        EXPECT_EQ(command->options.source, capture::CaptureTarget::window(42));
    }
    {
        Flow f;  // an area source opens the picker once; while it is open nothing starts
        f.flow.view.settings.update([](auto& s) { s.source = core::CaptureSource::Area; });
        f.toggle(true);
        EXPECT_EQ(f.pickers, 1);
        EXPECT_EQ(f.state(), "choosing_area");
        for (bool trim : {true, false}) f.toggle(trim);
        EXPECT_EQ(f.pickers, 1);
        EXPECT_FALSE(f.commands->try_recv());
    }
}

TEST(RecordFlow, ATakeFolderThatCantBeMade) {
    Flow f;
    // A plain file at the library's path makes creating a folder below it fail whatever the user's
    // permissions, so this holds for root as well.
    ASSERT_TRUE(base::write_file(f.home.library, "a file where the library should be"));
    f.toggle(true);
    EXPECT_EQ(f.state(), "idle");
    ASSERT_TRUE(f.flow.view.error_line.peek());
    // Just the beginning is compared, because the reason after the colon comes from the system and
    // may differ.
    EXPECT_EQ(f.flow.view.error_line.peek()->rfind("Can't create the take's folder: ", 0), 0u) << *f.flow.view.error_line.peek();
    EXPECT_TRUE(f.registered.empty());
    EXPECT_FALSE(f.commands->try_recv());
}

TEST(Tray, TextsFollowTheRecorder) {
    // One fixed moment serves both the states and tray_texts, so the expected seconds are exact.
    // Countdowns round up and stop at zero: 2500 ms left shows 3, 2000 ms shows 2, 1 ms shows 1.
    // Elapsed time rounds down, 65.5 s giving 1:05, and minutes run on past the hour: 3725 s is
    // 62:05.
    auto now = Clock::now();
    const std::string mcp_tip = "Vesperlark: recording, started from MCP. Stop Recording stops it.";
    struct Case {
        RecorderState state;
        std::optional<std::string> label;
        TrayTexts texts;
    } cases[] = {
        {Idle{}, std::nullopt, {"Start Recording", true, std::nullopt, "Vesperlark"}},
        {CountingDown{now + std::chrono::milliseconds(2500)}, "MCP", {"Cancel Recording", true, "\u25cf in 3 MCP", mcp_tip}},
        {CountingDown{now + std::chrono::milliseconds(2000)}, "MCP", {"Cancel Recording", true, "\u25cf in 2 MCP", mcp_tip}},
        {CountingDown{now + std::chrono::milliseconds(1)}, "MCP", {"Cancel Recording", true, "\u25cf in 1 MCP", mcp_tip}},
        {CountingDown{now - std::chrono::seconds(1)}, std::nullopt, {"Cancel Recording", true, "\u25cf in 0", "Vesperlark"}},
        {Starting{}, "Claude", {"Stop Recording", true, "\u2026 Claude",
                                "Vesperlark: recording, started from Claude. Stop Recording stops it."}},
        {Starting{}, std::nullopt, {"Stop Recording", true, "\u2026", "Vesperlark"}},
        {Recording{now - std::chrono::milliseconds(65500)}, std::nullopt, {"Stop Recording", true, "\u25cf 1:05", "Vesperlark"}},
        {Recording{now - std::chrono::seconds(3725)}, "Codex", {"Stop Recording", true, "\u25cf 62:05 Codex",
                                                                "Vesperlark: recording, started from Codex. Stop Recording stops it."}},
        {Saving{}, std::nullopt, {"Saving\u2026", false, "saving", "Vesperlark"}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        TrayTexts got = tray_texts(cases[i].state, cases[i].label, now);
        EXPECT_EQ(got.record_text, cases[i].texts.record_text) << i;
        EXPECT_EQ(got.record_enabled, cases[i].texts.record_enabled) << i;
        EXPECT_EQ(got.title, cases[i].texts.title) << i;
        EXPECT_EQ(got.tooltip, cases[i].texts.tooltip) << i;
    }
}

TEST(AreaPicker, OpensOnTheDisplayUnderThePointer) {
    using platform::DisplayInfo;
    // Displays are given by their left, top, right and bottom edges, while a PickerPlace is
    // position and size: edges 1920 to 3840 become x 1920, width 1920.
    std::vector<DisplayInfo> side_by_side = {{{0, 0, 1920, 1080}, 96, true}, {{1920, 0, 3840, 1080}, 96, false}};
    // At 144 DPI the scale is 144 / 96 = 1.5, so 2880 x 1620 pixels become a place of 1920 x 1080.
    std::vector<DisplayInfo> scaled = {{{0, 0, 2880, 1620}, 144, true}};
    // With no primary to fall back on, a pointer outside both displays gets the fixed 1440 x 900
    // at the origin, the same as with no displays at all.
    std::vector<DisplayInfo> none_primary = {{{0, 0, 800, 600}, 96, false}, {{800, 0, 1600, 600}, 96, false}};
    struct Case {
        std::optional<std::pair<double, double>> pointer;
        std::vector<DisplayInfo> displays;
        PickerPlace place;
    } cases[] = {
        {{{2500, 300}}, side_by_side, {1920, 0, 1920, 1080}},
        {{{10, 10}}, side_by_side, {0, 0, 1920, 1080}},
        {{{1919, 1079}}, side_by_side, {0, 0, 1920, 1080}},
        {std::nullopt, side_by_side, {0, 0, 1920, 1080}},
        {{{100, 100}}, scaled, {0, 0, 1920, 1080}},
        {{{2500, 1500}}, scaled, {0, 0, 1920, 1080}},  // past its logical rectangle: the primary
        {{{5000, 5000}}, none_primary, {0, 0, 1440, 900}},
        {{{900, 10}}, none_primary, {800, 0, 800, 600}},
        {{{10, 10}}, {{{0, 0, 1000, 800}, 0, true}}, {0, 0, 1000, 800}},  // an unread DPI counts as 96
        {{{10, 10}}, {}, {0, 0, 1440, 900}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(picker_place(cases[i].pointer, cases[i].displays), cases[i].place) << i;
}

namespace {

struct Picker {
    base::ChannelPtr<AreaMessage> areas = base::make_channel<AreaMessage>();
    std::shared_ptr<PickerWindow> window = std::make_shared<PickerWindow>();
    int closed = 0, focused = 0;
    // Read through the callback at the time of use, so a test may change it after the picker is
    // built.
    std::pair<double, double> origin{0, 0};
    std::unique_ptr<ui::Headless> page;

    Picker() {
        window->client_origin = [this] { return origin; };
        window->close = [this] { ++closed; };
        window->focus = [this] { ++focused; };
        // Built last, because the page already calls the window's focus while it settles and the
        // callbacks must be in place by then.
        page = std::make_unique<ui::Headless>(
            ui::component(AreaPicker, AreaPickerProps{.sender = base::Sender<AreaMessage>(areas), .window = window}));
        page->settle();
    }
    // Looked up anew for each event by its tabindex, which stays the same while the class changes
    // between "picker empty" and "picker".
    uint32_t picker() const { return page->get({.tag = "div", .attr = "tabindex", .attr_value = "0"}); }
    void mouse(const std::string& type, double x, double y) {
        base::json::Value d = base::json::Value::object();
        d["cx"] = x;
        d["cy"] = y;
        page->fire(picker(), type, d);
        // Lets the page take in this event before the next one, so a mousemove meets the drag that
        // mousedown began.
        page->settle();
    }
    void drag(double x0, double y0, double x1, double y1) {
        mouse("mousedown", x0, y0);
        mouse("mousemove", (x0 + x1) / 2, (y0 + y1) / 2);
        mouse("mousemove", x1, y1);
        mouse("mouseup", x1, y1);
    }
};

}  // namespace

TEST(AreaPicker, WaitsWithItsHintAndShowsTheSelectionWhileDragging) {
    Picker p;
    EXPECT_EQ(p.focused, 1);
    ASSERT_FALSE(p.page->scripts.empty());
    EXPECT_NE(p.page->scripts.back().find(".picker"), std::string::npos);
    std::string html = p.page->html();
    EXPECT_EQ(html.rfind("<style>html, body { margin: 0; height: 100%; background: transparent;", 0), 0u);
    EXPECT_NE(html.find("<div class=\"picker empty\" tabindex=\"0\"><div class=\"hint\">Drag across the part of the "
                        "screen to record \u00b7 Esc cancels</div></div>"),
              std::string::npos)
        << html;
    p.mouse("mousemove", 5, 5);  // no drag yet: nothing follows the pointer
    EXPECT_NE(p.page->html().find("picker empty"), std::string::npos);

    // Dragged up and to the left, so the corner comes from the smaller coordinates: left 60.1, top
    // 40.4, width 700.5 - 60.1 = 640.4, height 400 - 40.4 = 359.6. The style keeps the fractions;
    // the label rounds to 640 × 360.
    p.mouse("mousedown", 700.5, 400);
    p.mouse("mousemove", 60.1, 40.4);
    EXPECT_NE(p.page->html().find("<div class=\"picker\" tabindex=\"0\"><div class=\"selection\" style=\"left: 60.1px; "
                                  "top: 40.4px; width: 640.4px; height: 359.6px\"><div class=\"size\">640 \u00d7 "
                                  "360</div></div></div>"),
              std::string::npos)
        << p.page->html();
    EXPECT_FALSE(p.areas->try_recv());
}

TEST(AreaPicker, SmallSelectionsSendNothingAndTheHintComesBack) {
    Picker p;
    p.drag(100, 100, 100, 100);  // a click
    // Each side must reach 16 on its own: 200 high doesn't make up for 15 wide. The picker stays
    // open for another try.
    p.drag(100, 100, 115, 300);  // 15 x 200
    EXPECT_FALSE(p.areas->try_recv());
    EXPECT_EQ(p.closed, 0);
    EXPECT_NE(p.page->html().find("picker empty"), std::string::npos);
    p.drag(100, 100, 116, 116);  // exactly 16 x 16
    auto area = p.areas->try_recv();
    // Two checks in one: a message came, and it holds an area rather than the empty value that
    // means cancelled.
    ASSERT_TRUE(area && *area);
    EXPECT_EQ(**area, (Area{100, 100, 16, 16}));
    EXPECT_EQ(p.closed, 1);
}

TEST(AreaPicker, EitherDirectionGivesTheSameAreaInScreenCoordinates) {
    for (bool backwards : {false, true}) {
        Picker p;
        // 1920 / 1.5 = 1280. The origin is added to the selection's corner, not to its size: x is
        // 1280 + 100 = 1380, the width 740 - 100 = 640 and the height 410 - 50 = 360.
        p.origin = {1280, 0};  // a display at 150 % whose client origin is 1920 screen pixels
        if (backwards) p.drag(740, 410, 100, 50);
        else p.drag(100, 50, 740, 410);
        auto area = p.areas->try_recv();
        ASSERT_TRUE(area && *area);
        EXPECT_EQ(**area, (Area{1380, 50, 640, 360}));
    }
}

TEST(AreaPicker, EscapeSendsNothingAndCloses) {
    for (bool dragging : {false, true}) {
        Picker p;
        if (dragging) {
            p.mouse("mousedown", 10, 10);
            p.mouse("mousemove", 300, 300);
        }
        p.page->key(p.picker(), "a");
        EXPECT_EQ(p.closed, 0);
        p.page->key(p.picker(), "Escape");
        p.page->settle();
        auto message = p.areas->try_recv();
        ASSERT_TRUE(message);
        // The message is there but empty. That is how the receiver learns the picker was closed
        // without a choice, even when a selection large enough to send was being dragged.
        EXPECT_FALSE(*message);
        EXPECT_EQ(p.closed, 1);
    }
}
