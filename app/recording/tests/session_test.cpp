// The recording driver end to end: the real capture worker on an X display and a PulseAudio
// server of the test's own, the real control channel served by this process as the window,
// and requests from a second process, as the `mcp` process sends them. Limits are made short
// through the same fields that hold the real ones.

#include <gtest/gtest.h>

#include "app/recording/answers.hpp"
#include "app/recording/tests/support.hpp"
#include "app/recording/tray.hpp"
#include "capture/encoding.hpp"
#include "core/project.hpp"
#include "ui/runtime.hpp"

using namespace vesperlark::recording;
using namespace recording_test;
using base::json::Value;
namespace store = vesperlark::store;

namespace {

// The desktop of one test's window: its home, X display, sound server and session bus.
struct Desktop {
    Home home;
    desktop::XServer x{1280, 720};
    desktop::SoundServer sound;
    SessionBus bus;
};

// The window of one test: its desktop, its control channel and its recording parts.
struct Window : Desktop, RecordingWindow {
    int shown = 0;
    std::vector<fs::path> registered;

    explicit Window(Limits limits = {}) : RecordingWindow(home.data, 30s) {
        start_gtk();
        serve();
        world->show_main_window = [this] { ++shown; };
        world->register_take = [this](const fs::path& f) { registered.push_back(f); };
        world->limits = limits;
    }
    Tray& tray() const { return *parts->tray; }
};

std::string error_of(const Value& answer) {
    const std::string* e = answer.string_at("error");
    return e ? *e : "<no error in " + compact(answer) + ">";
}

}  // namespace

TEST(RecordingSession, AnAssistantsRecordingCountsDownRecordsTheAskedLengthAndIsSaved) {
    Window w;
    w.open();
    ASSERT_TRUE(w.parts->tray && w.tray().icon) << "the icon couldn't be made";
    EXPECT_EQ(w.tray().menu->entries(), (std::vector<std::string>{"Start Recording", "Show Vesperlark", "-", "_Quit"}));
    EXPECT_EQ(w.tray().icon->tooltip(), "Vesperlark");
    EXPECT_FALSE(w.tray().icon->title());
    EXPECT_EQ(compact(w.ask("status")), R"({"ok":{"recording_allowed":true,"state":"idle"}})");

    // Long enough for the questions below to be asked while it records, on a busy machine too.
    // Counting down long enough to be asked about it on a busy machine too.
    ClientCall start(w.home.data, "start", R"({"countdown_secs":6,"max_duration_secs":8})", "MCP");
    ASSERT_TRUE(w.wait_state("counting_down"));
    Value counting = w.ask("status");
    EXPECT_EQ(*counting.find("ok")->string_at("state"), "counting_down") << compact(counting);
    EXPECT_EQ(counting.find("ok")->find("started_at")->is_null(), true);
    std::string id = *counting.find("ok")->string_at("recording_id");
    EXPECT_TRUE(w.registered.empty());  // not before the capture starts
    ASSERT_TRUE(w.wait([&] { return w.tray().icon->title() == "\u25cf in 2 MCP"; }, 10s)) << *w.tray().icon->title();
    EXPECT_EQ(w.tray().menu->text(w.tray().record_item), "Cancel Recording");
    EXPECT_EQ(w.tray().icon->tooltip(), "Vesperlark: recording, started from MCP. Stop Recording stops it.");
    ASSERT_TRUE(w.wait([&] { return w.tray().icon->title() == "\u25cf in 1 MCP"; }, 10s)) << *w.tray().icon->title();

    // The start is answered at the first frame.
    ASSERT_TRUE(w.wait([&] { return start.done(); }));
    Value snapshot = start.answer();
    const Value* ok = snapshot.find("ok");
    ASSERT_TRUE(ok) << start.line();
    EXPECT_EQ(*ok->string_at("recording_id"), id);
    EXPECT_EQ(*ok->string_at("take"), id);
    EXPECT_EQ(ok->find("max_duration_secs")->as_uint(), 8u);
    EXPECT_EQ(compact(*ok->find("source")), R"({"display":"the one the pointer is on","kind":"display"})");
    ASSERT_TRUE(ok->string_at("started_at")) << start.line();
    EXPECT_EQ(w.state(), "recording");
    fs::path folder = w.home.library / id;
    EXPECT_EQ(w.registered, std::vector<fs::path>{folder});
    EXPECT_EQ(w.view.current_take.peek(), folder);

    Value running = w.ask("status");
    EXPECT_EQ(*running.find("ok")->string_at("started_by"), "MCP");
    EXPECT_EQ(*running.find("ok")->string_at("started_at"), *ok->string_at("started_at"));
    EXPECT_EQ(w.ask("start").find("error") != nullptr, true);
    EXPECT_EQ(error_of(w.ask("start")),
              "A recording is already in progress (" + id + "). stop_recording or cancel_recording ends it.");

    // The driver stops it at the asked length; a stop that comes while it saves waits for it.
    ASSERT_TRUE(w.wait([&] { return w.state() != "recording"; }));
    // Frames a busy machine dropped are said after it, once the take is saved.
    EXPECT_EQ(w.view.stop_notice.peek().value_or("").rfind("The recording was stopped after 8 s, the length MCP asked for.", 0), 0u) << w.view.stop_notice.peek().value_or("");
    ClientCall late_stop(w.home.data, "stop", "{}");
    ASSERT_TRUE(w.wait_state("idle"));
    ASSERT_TRUE(w.wait([&] { return late_stop.done(); }));
    Value outcome = late_stop.answer();
    ok = outcome.find("ok");
    ASSERT_TRUE(ok) << late_stop.line();
    EXPECT_EQ(*ok->string_at("stopped_by"), "max_duration_secs");
    EXPECT_EQ(*ok->string_at("folder"), folder.string());
    EXPECT_EQ(*ok->string_at("recording_id"), id);
    EXPECT_GE(ok->find("recording_secs")->as_double(), 7.9);
    EXPECT_EQ(ok->find("clicks")->as_uint(), 0u);

    // Saved, listed, selected, and the window in front.
    auto project = vesperlark::core::Project::load(folder / "project.json");
    ASSERT_TRUE(project.has_value()) << project.error().message;
    EXPECT_EQ(project->width, 1280u);
    EXPECT_EQ(project->height, 720u);
    EXPECT_NEAR(project->duration, ok->find("recording_secs")->as_double(), 0.01);
    EXPECT_TRUE(fs::exists(folder / "screen.mov"));
    EXPECT_TRUE(fs::exists(folder / "events.json"));
    EXPECT_EQ(w.view.selected.peek(), folder);
    EXPECT_EQ(w.shown, 1);
    ASSERT_EQ(w.view.takes.peek().size(), 1u);
    EXPECT_EQ(w.view.takes.peek()[0].folder, folder);
    EXPECT_FALSE(w.view.error_line.peek());

    // The same outcome again; too late to cancel; the tray is back at rest.
    EXPECT_EQ(compact(w.ask("stop")), compact(outcome));
    EXPECT_EQ(error_of(w.ask("cancel")), id + " is already saved: it can't be cancelled any more");
    EXPECT_EQ(compact(*w.ask("status").find("ok")->find("last_recording")), compact(*ok));
    ASSERT_TRUE(w.wait([&] { return w.tray().menu->text(w.tray().record_item) == "Start Recording"; }));
    EXPECT_EQ(w.tray().icon->tooltip(), "Vesperlark");
}

TEST(RecordingSession, ARecordingFromTheWindowStopsAtTheLengthLimitAndRefusesTheAssistant) {
    // Long enough for the questions below to be asked while it records, on a busy machine under
    // the sanitizers too (seven seconds once were not).
    Window w(Limits{.longest_secs = 36});
    w.open();
    w.parts->toggle_recording(true);
    EXPECT_EQ(w.state(), "starting");
    ASSERT_TRUE(w.wait_state("recording"));
    fs::path folder = *w.view.current_take.peek();
    // A busy machine may draw the clock late, past its first second.
    ASSERT_TRUE(w.wait([&] {
        auto title = w.tray().icon->title();
        return title && title->starts_with("\u25cf 0:0") && *title != "\u25cf 0:00";
    }));
    EXPECT_EQ(w.tray().icon->tooltip(), "Vesperlark");

    Value status = w.ask("status");
    EXPECT_EQ(*status.find("ok")->string_at("started_by"), "the person");
    EXPECT_EQ(*status.find("ok")->string_at("recording_id"), folder.filename().string());
    EXPECT_EQ(compact(*status.find("ok")->find("source")), R"({"kind":"display"})");
    EXPECT_TRUE(status.find("ok")->find("elapsed_secs")->is_integer());
    for (const char* op : {"start", "stop", "cancel"}) EXPECT_EQ(error_of(w.ask(op)), person_busy_text) << op;

    ASSERT_TRUE(w.wait_state("saving", 90s));
    // Frames a busy machine dropped are said after it, once the take is saved.
    EXPECT_EQ(w.view.stop_notice.peek().value_or("").rfind("The recording was stopped after 0.01 hours, the longest a take can be.", 0), 0u) << w.view.stop_notice.peek().value_or("");
    EXPECT_EQ(w.tray().menu->text(w.tray().record_item), "Saving\u2026");
    EXPECT_FALSE(w.tray().menu->enabled(w.tray().record_item));
    w.parts->toggle_recording(true);  // nothing while saving
    EXPECT_EQ(w.state(), "saving");
    ASSERT_TRUE(w.wait_state("idle"));
    EXPECT_EQ(w.view.selected.peek(), folder);
    EXPECT_EQ(w.shown, 1);
    auto project = vesperlark::core::Project::load(folder / "project.json");
    ASSERT_TRUE(project.has_value()) << project.error().message;
    EXPECT_GE(project->duration, 35.9);
    EXPECT_FALSE(w.view.remote.peek().last_recording);  // nothing stored for a window recording
    EXPECT_EQ(error_of(w.ask("stop")), "No recording is in progress.");
}

TEST(RecordingSession, TheSizeLimitStopsARecordingAtItsPass) {
    Window w(Limits{.largest_bytes = 100'000});
    auto painter = base::Process::spawn({.program = PAINTER, .arguments = {"--fps", "60", "--mode", "noise"}});
    ASSERT_TRUE(painter.has_value());
    w.open();
    w.parts->toggle_recording(false);
    ASSERT_TRUE(w.wait_state("recording"));
    ASSERT_TRUE(w.wait_state("saving", 15s));
    // Frames a busy machine dropped are said after it, once the take is saved.
    EXPECT_EQ(w.view.stop_notice.peek().value_or("").rfind("The recording was stopped at 0.0001 GB, the largest a take can be.", 0), 0u) << w.view.stop_notice.peek().value_or("");
    ASSERT_TRUE(w.wait_state("idle"));
    EXPECT_GE(fs::file_size(*w.view.current_take.peek() / "screen.mov"), 100'000u);
    desktop::stop_process(*painter);
}

TEST(RecordingSession, AnAssistantsCancelSendsTheTakeToTheTrash) {
    Window w;
    w.open();
    ClientCall start(w.home.data, "start", R"({"countdown_secs":0,"name":"Scratch"})", "codex-cli");
    ASSERT_TRUE(w.wait([&] { return start.done(); }));
    ASSERT_TRUE(start.answer().find("ok")) << start.line();
    EXPECT_EQ(w.tray().icon->tooltip(), "Vesperlark: recording, started from Codex. Stop Recording stops it.");
    EXPECT_EQ(error_of(w.ask("cancel", R"({"recording_id":"Other"})")), "no recording Other: the one in progress is Scratch");
    w.page->run_for(500);
    Value cancelled = w.ask("cancel", R"({"recording_id":" Scratch "})");
    EXPECT_EQ(compact(cancelled), R"({"ok":{"cancelled":true,"recording_id":"Scratch"}})");
    EXPECT_EQ(w.state(), "idle");
    EXPECT_FALSE(fs::exists(w.home.library / "Scratch"));
    EXPECT_TRUE(fs::exists(w.home.trash() / "Scratch" / "screen.mov"));
    EXPECT_FALSE(w.view.selected.peek());
    EXPECT_EQ(w.shown, 0);
    EXPECT_FALSE(w.view.remote.peek().last_recording);
    EXPECT_EQ(error_of(w.ask("stop")), "No recording is in progress.");
}

TEST(RecordingSession, ThePersonCancelsAnAssistantsCountdownFromTheTray) {
    Window w;
    w.open();
    ClientCall start(w.home.data, "start", R"({"countdown_secs":10})");
    ASSERT_TRUE(w.wait_state("counting_down"));
    fs::path folder = w.view.remote.peek().current->folder;
    ASSERT_TRUE(fs::is_directory(folder));
    gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(
        gtk_container_get_children(GTK_CONTAINER(w.tray().menu->gtk_menu())), 0)));  // as the person picks it
    EXPECT_EQ(w.state(), "idle");
    ASSERT_TRUE(w.wait([&] { return start.done(); }));
    EXPECT_EQ(compact(start.answer()), R"({"error":"The person cancelled the recording during the countdown."})");
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(compact(w.ask("status")), R"({"ok":{"recording_allowed":true,"state":"idle"}})");
}

TEST(RecordingSession, AnAreaFromThePickerReachesTheEngineWhichRecordsOnlyWholeDisplays) {
    Window w;
    w.view.settings.update([](auto& s) { s.source = vesperlark::core::CaptureSource::Area; });
    std::optional<base::Sender<AreaMessage>> picker;
    w.world->open_area_picker = [&](base::Sender<AreaMessage> sender) { picker = sender; };
    w.open();
    w.parts->toggle_recording(false);
    ASSERT_TRUE(picker);
    EXPECT_EQ(w.state(), "choosing_area");
    EXPECT_EQ(*w.ask("status").find("ok")->string_at("state"), "choosing_area");
    picker->send(std::nullopt);  // closed without a choice
    ASSERT_TRUE(w.wait_state("idle"));
    EXPECT_FALSE(fs::exists(w.home.library));

    w.parts->toggle_recording(false);
    picker->send(Area{10, 20, 300, 200});
    ASSERT_TRUE(w.wait([&] { return w.view.error_line.peek().has_value(); }));
    EXPECT_EQ(w.view.error_line.peek(), "Recording a window or an area of the screen is only on macOS for now.");
    EXPECT_EQ(w.state(), "idle");
    ASSERT_TRUE(w.view.current_take.peek());
    EXPECT_TRUE(fs::is_directory(*w.view.current_take.peek()));  // a window start's folder stays
}

TEST(RecordingSession, ACountdownThatLostItsRecordingEndsIdle) {
    Window w;
    w.open();
    w.view.recorder.set(CountingDown{Clock::now()});
    ASSERT_TRUE(w.wait_state("idle"));
    EXPECT_FALSE(w.view.current_take.peek());
    EXPECT_FALSE(fs::exists(w.home.library));
}

TEST(RecordingSession, AStartStoppedBeforeItsFirstFrameLeavesNothingBehind) {
    Window w;
    w.open();
    ClientCall start(w.home.data, "start", R"({"countdown_secs":1,"name":"Quick"})");
    ASSERT_TRUE(w.wait_state("counting_down"));
    // One frame a second: the person's stop lands well before the first frame.
    w.view.remote.update([](RemoteStatus& s) { s.current->options->fps = 1; });
    ASSERT_TRUE(w.wait_state("starting"));
    w.parts->toggle_recording(false);
    ASSERT_TRUE(w.wait_state("idle"));
    ASSERT_TRUE(w.wait([&] { return start.done(); }));
    EXPECT_EQ(compact(start.answer()), R"x({"error":"The recording never started (no frame arrived)"})x");
    EXPECT_EQ(w.view.error_line.peek(), "The recording never started (no frame arrived)");
    EXPECT_FALSE(fs::exists(w.home.library / "Quick"));
    EXPECT_TRUE(store::scan_takes().empty());
    // As if it never was: nothing to cancel, the name is free again.
    EXPECT_EQ(error_of(w.ask("cancel")), "No recording is in progress.");
    EXPECT_EQ(error_of(w.ask("stop")), "No recording is in progress.");
    EXPECT_EQ(compact(w.ask("status")), R"({"ok":{"recording_allowed":true,"state":"idle"}})");
    EXPECT_TRUE(store::make_take_dir("Quick").has_value());
}

TEST(RecordingSession, AFullDiskEndsTheRecordingAtOnceKeepsATakeThatOpensAndRefusesTheNextStart) {
    desktop::SmallDisk disk(48);
    if (!disk.mounted) GTEST_SKIP() << disk.why;
    Window w;
    fs::path library = disk.path / "takes";
    ::setenv("VESPERLARK_LIBRARY", library.c_str(), 1);
    auto painter = base::Process::spawn({.program = PAINTER, .arguments = {"--fps", "60", "--mode", "noise"}});
    ASSERT_TRUE(painter.has_value());
    w.open();
    disk.fill_until(vesperlark::capture::free_space_margin + 1'500'000);

    ClientCall start(w.home.data, "start", R"({"countdown_secs":0,"name":"Long"})");
    ASSERT_TRUE(w.wait([&] { return start.done(); }));
    ASSERT_TRUE(start.answer().find("ok")) << start.line();
    fs::path folder = library / "Long";
    // Nobody stops it: the disk does.
    ASSERT_TRUE(w.wait_state("idle", 120s));
    const std::string full = std::string(vesperlark::capture::disk_full_text);
    EXPECT_EQ(w.view.error_line.peek(), full);
    Value status = w.ask("status");
    EXPECT_EQ(compact(*status.find("ok")->find("last_recording")),
              R"({"failed":")" + full + R"(","recording_id":"Long"})");
    EXPECT_EQ(error_of(w.ask("stop")), full);
    // The take is listed, selected and opens with what was recorded.
    ASSERT_EQ(w.view.takes.peek().size(), 1u);
    EXPECT_EQ(w.view.takes.peek()[0].folder, folder);
    EXPECT_TRUE(w.view.takes.peek()[0].project.has_value());
    EXPECT_EQ(w.view.selected.peek(), folder);
    EXPECT_EQ(w.shown, 1);
    auto project = vesperlark::core::Project::load(folder / "project.json");
    ASSERT_TRUE(project.has_value()) << project.error().message;
    EXPECT_GT(project->duration, 1.0);
    EXPECT_TRUE(fs::exists(folder / "events.json"));
    std::string frames = desktop::run("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v",
                                                  "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0",
                                                  (folder / "screen.mov").string()});
    EXPECT_GE(std::atoi(frames.c_str()), 30) << frames;

    // Under the margin now: neither the assistant nor the person gets a folder.
    const std::string refused =
        "There is too little free space to record: the disk holding the takes has less than 32 MB free.";
    EXPECT_EQ(error_of(w.ask("start", R"({"name":"Next"})")), refused);
    EXPECT_EQ(w.state(), "idle");
    w.parts->toggle_recording(true);
    EXPECT_EQ(w.state(), "idle");
    EXPECT_EQ(w.view.error_line.peek(), refused);
    std::vector<fs::path> entries(fs::directory_iterator(library), fs::directory_iterator{});
    EXPECT_EQ(entries, std::vector<fs::path>{folder});
    desktop::stop_process(*painter);
}

TEST(RecordingSession, AMicrophoneThatGoesAwayIsSaidOnceInTheWindowTheStatusAndTheStopsAnswer) {
    Window w;
    w.open();
    ClientCall start(w.home.data, "start", R"({"countdown_secs":0,"max_duration_secs":120})", "MCP");
    ASSERT_TRUE(w.wait([&] { return start.done(); }));
    ASSERT_TRUE(start.answer().find("ok")) << start.line();
    w.sound.unplug_the_microphone();
    const std::string prefix = "The microphone stopped at 0:0";
    ASSERT_TRUE(w.wait([&] { return w.view.stop_notice.peek().has_value(); }));
    const std::string said = *w.view.stop_notice.peek();
    EXPECT_EQ(said.rfind(prefix, 0), 0u) << said;
    EXPECT_TRUE(said.ends_with("; the rest of the take has no sound.")) << said;
    EXPECT_EQ(w.state(), "recording");  // the picture goes on

    Value status = w.ask("status");
    ASSERT_TRUE(status.find("ok")) << compact(status);
    EXPECT_EQ(*status.find("ok")->string_at("note"), said);

    Value stopped = w.ask("stop");
    const Value* ok = stopped.find("ok");
    ASSERT_TRUE(ok) << compact(stopped);
    // A busy machine may have dropped frames too, which is said after it.
    EXPECT_EQ(ok->string_at("note")->rfind(said, 0), 0u) << compact(stopped);
    EXPECT_TRUE(ok->find("dropped_frames")) << compact(stopped);
    const std::string notice = w.view.stop_notice.peek().value_or("");
    EXPECT_EQ(notice.rfind(said, 0), 0u) << notice;
    EXPECT_EQ(notice.find(said, 1), std::string::npos) << "said once: " << notice;
    // Once saved, the status no longer says it of a recording in progress.
    EXPECT_FALSE(w.ask("status").find("ok")->string_at("note"));
}
