// The window's answers to control-channel requests, request by request, with the take library
// on disk and the capture worker's command channel read back.

#include <gtest/gtest.h>

#include "app/recording/answers.hpp"
#include "app/recording/tests/support.hpp"

using namespace vesperlark::recording;
using namespace recording_test;
using base::json::Value;
namespace shell = vesperlark::shell;
namespace capture = vesperlark::capture;

namespace {

// One request's receiving end, kept by the test after the call returns, because a start, stop or
// cancel may be answered long after it was asked. Comparing plain text lets one EXPECT_EQ cover
// success, error and silence alike.
struct Asked {
    base::ChannelPtr<shell::RemoteReply> channel = base::make_channel<shell::RemoteReply>();
    // The answer sent, if any; "<none>" while unanswered, "<dropped>" when the slot went unanswered.
    std::string text() {
        if (auto r = channel->try_recv()) {
            got = *r;
            return describe();
        }
        if (got) return describe();
        return channel->closed() ? "<dropped>" : "<none>";
    }
    // Needs `got` to hold a reply. The first star opens the optional and the second the result, so
    // a value prints as compact JSON and an error as its text after "E: ".
    std::string describe() const { return *got ? compact(**got) : "E: " + got->error(); }
    std::optional<shell::RemoteReply> got;
};

// A window's signals and engine channels with no session driver running. Nothing ends a countdown,
// reports a first frame or saves a take by itself, so the tests set those states by hand.
// `commands` must be declared before `capture`, whose sender is built from it; the test keeps the
// receiving end to see what the engine would be told.
struct Window {
    Home home;
    RecorderSignals view = make_signals();
    base::ChannelPtr<capture::CaptureCommand> commands = base::make_channel<capture::CaptureCommand>();
    capture::CaptureHandle capture{base::Sender<capture::CaptureCommand>(commands), base::make_channel<capture::CaptureEvent>()};

    // Answers the request before returning. The context is built anew for each request because
    // `choosing_area` is passed as its present value, while the signals are handed over themselves
    // and carry changes from one request to the next.
    std::unique_ptr<Asked> ask(shell::RemoteOp op, std::string client = "MCP") {
        auto asked = std::make_unique<Asked>();
        shell::RemoteRequest request{shell::Reply(asked->channel), std::move(client), std::move(op)};
        answer_request(std::move(request), AnswerContext{.recorder = view.recorder,
                                                         .choosing_area = view.choosing_area.peek(),
                                                         .remote = view.remote,
                                                         .settings = view.settings,
                                                         .current_take = view.current_take,
                                                         .capture = &capture});
        return asked;
    }
    // For requests answered at once: the slot goes at the end of this call, so an answer that
    // comes later can't be read. Use ask() for those.
    std::string answer(shell::RemoteOp op) { return ask(std::move(op))->text(); }
    std::string status() { return answer({shell::RemoteOp::Status{.recording_allowed = true}}); }
    std::string state() const { return std::string(state_word(view.recorder.peek(), view.choosing_area.peek())); }
};

// Sets only the name, countdown and source, so whatever else a test sees in the options or the
// status was filled in by the code under test.
shell::RemoteOp start(std::chrono::seconds countdown = std::chrono::seconds(3), std::optional<std::string> name = {}) {
    Value source = Value::object();
    source["display"] = "the one the pointer is on";
    source["kind"] = "display";
    return {shell::RemoteOp::Start{.name = name, .countdown = countdown, .source = source}};
}
shell::RemoteOp stop(std::optional<std::string> id = {}) { return {shell::RemoteOp::Stop{id}}; }
shell::RemoteOp cancel(std::optional<std::string> id = {}) { return {shell::RemoteOp::Cancel{id}}; }

}  // namespace

// The texts are compared whole, with keys in alphabetical order, so a key added to the status has
// to be added here too. `recording_allowed` repeats what the request carried.
TEST(Answers, StatusOfAWindowThatNeverRecorded) {
    Window w;
    EXPECT_EQ(w.status(), R"({"recording_allowed":true,"state":"idle"})");
    EXPECT_EQ(w.answer({shell::RemoteOp::Status{.recording_allowed = false}}),
              R"({"recording_allowed":false,"state":"idle"})");
}

// The person's own recording has no entry in `remote`, so its status is put together from the
// recorder state, the settings and the current take's folder. While an area is being chosen there
// is no take yet, hence the null recording_id.
TEST(Answers, WhileThePersonRecordsOrChoosesAnAreaEveryRecordingRequestIsRefused) {
    Window w;
    const std::string busy = "E: " + std::string(person_busy_text);
    w.view.choosing_area.set(true);
    w.view.settings.update([](auto& s) { s.source = vesperlark::core::CaptureSource::Area; });
    EXPECT_EQ(w.status(),
              R"({"recording_allowed":true,"recording_id":null,"source":{"kind":"region"},"started_by":"the person","state":"choosing_area"})");
    for (auto op : {start(), stop(), cancel()}) EXPECT_EQ(w.answer(op), busy);

    w.view.choosing_area.set(false);
    w.view.settings.update([](auto& s) { s.source = vesperlark::core::CaptureSource::Screen; });
    w.view.current_take.set(w.home.library / "2025-01-02 03.04.05");
    // 2.5 s ago reads as 2 whole seconds, and leaves half a second for a slow machine before it
    // would read 3.
    w.view.recorder.set(Recording{Clock::now() - std::chrono::milliseconds(2500)});
    EXPECT_EQ(w.status(),
              R"({"elapsed_secs":2,"recording_allowed":true,"recording_id":"2025-01-02 03.04.05","source":{"kind":"display"},"started_by":"the person","state":"recording"})");
    for (auto op : {start(), stop(), cancel()}) EXPECT_EQ(w.answer(op), busy);
    EXPECT_FALSE(w.view.remote.peek().current);
    EXPECT_FALSE(fs::exists(w.home.library));  // no take folder was made
}

TEST(Answers, AStartCountsDownAndASecondStartIsBusy) {
    Window w;
    auto asked = w.ask(start(), "Claude Desktop");
    EXPECT_EQ(asked->text(), "<none>");  // answered at the first frame
    ASSERT_TRUE(w.view.remote.peek().current);
    // Refers to the recording inside the signal, so the checks on it come before any further
    // request; the id is copied out for the later ones.
    const RemoteRecording& r = *w.view.remote.peek().current;
    EXPECT_TRUE(fs::is_directory(r.folder));
    EXPECT_EQ(r.folder.parent_path(), w.home.library);
    EXPECT_EQ(r.recording_id, r.folder.filename().string());
    EXPECT_EQ(r.started_by, "Claude");
    // The options wait in the status during the countdown; the session takes them out when it ends
    // and begins the capture with them.
    ASSERT_TRUE(r.options);
    EXPECT_EQ(r.options->fps, 60u);
    EXPECT_FALSE(r.options->hevc);
    EXPECT_TRUE(r.options->microphone);
    EXPECT_FALSE(r.options->trim_start);
    EXPECT_EQ(r.options->source, capture::CaptureTarget::display());
    EXPECT_EQ(w.state(), "counting_down");

    std::string id = r.recording_id;
    // Some time has passed since the start, yet the status still says 3.0: the time left is shown
    // in whole seconds. `started_at` stays null until the first frame.
    EXPECT_EQ(w.status(), R"({"countdown_left_secs":3.0,"max_duration_secs":600,"recording_allowed":true,"recording_id":")" +
                              id +
                              R"(","source":{"display":"the one the pointer is on","kind":"display"},"started_at":null,"started_by":"Claude","state":"counting_down"})");
    EXPECT_EQ(w.answer(start()),
              "E: A recording is already in progress (" + id + "). stop_recording or cancel_recording ends it.");
    EXPECT_FALSE(w.commands->try_recv());  // nothing reached the capture engine
}

// The deadline has passed by the time the status is asked, and the time left must stop at zero
// instead of going negative. The state is still counting down because no session pass ends it
// here.
TEST(Answers, ACountdownOfNothingHasNoTimeLeft) {
    Window w;
    auto asked = w.ask(start(std::chrono::seconds(0)));
    EXPECT_NE(w.status().find(R"("countdown_left_secs":0.0,)"), std::string::npos) << w.status();
}

// Both requests take the same path before anything is recorded: the asker gets a cancelled object,
// while the start that was waiting gets an error. No last recording is kept, so a later stop has
// no outcome to repeat.
TEST(Answers, StopOrCancelDuringTheCountdownRecordsNothing) {
    for (bool with_cancel : {false, true}) {
        Window w;
        auto started = w.ask(start());
        // Copied now, since the recording is gone from the status once the countdown is stopped.
        fs::path folder = w.view.remote.peek().current->folder;
        std::string id = w.view.remote.peek().current->recording_id;
        // A wrong id is refused and must leave the countdown running, or one client could end a
        // recording it didn't mean.
        EXPECT_EQ(w.answer(with_cancel ? cancel("someone else") : stop("someone else")),
                  "E: no recording someone else: the one in progress is " + id);
        EXPECT_EQ(w.state(), "counting_down");
        // Cancel names the recording and stop leaves the id out, which means the one in progress,
        // so both forms are tried.
        EXPECT_EQ(w.answer(with_cancel ? cancel(id) : stop()),
                  R"({"cancelled":true,"note":"Stopped during the countdown: nothing was recorded.","recording_id":")" + id +
                      "\"}");
        EXPECT_EQ(started->text(), "E: The recording was cancelled during the countdown.");
        EXPECT_EQ(w.state(), "idle");
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_FALSE(w.view.remote.peek().current);
        EXPECT_FALSE(w.view.remote.peek().last_recording);
        EXPECT_FALSE(w.commands->try_recv());
    }
}

// The stop is answered only when finish_recording has the take, so here it stays open. The cancel
// that follows only sets a mark, which finish_recording reads to move the take to the trash
// instead of keeping it.
TEST(Answers, StopWhileRecordingWaitsForTheTakeAndCancelWhileSavingMarksIt) {
    Window w;
    auto started = w.ask(start());
    std::string id = w.view.remote.peek().current->recording_id;
    w.view.recorder.set(Recording{Clock::now()});
    auto stopped = w.ask(stop(id));
    EXPECT_EQ(stopped->text(), "<none>");
    EXPECT_EQ(w.state(), "saving");
    auto command = w.commands->try_recv();
    ASSERT_TRUE(command);
    EXPECT_EQ(command->kind, capture::CaptureCommand::Kind::Stop);
    EXPECT_FALSE(command->trim_end);
    EXPECT_EQ(w.view.remote.peek().current->stopped_by, "stop_recording");
    EXPECT_FALSE(w.view.remote.peek().current->cancelled);

    auto cancelled = w.ask(cancel());
    EXPECT_EQ(cancelled->text(), "<none>");
    EXPECT_TRUE(w.view.remote.peek().current->cancelled);
    EXPECT_EQ(w.view.remote.peek().current->stopped_by, "stop_recording");  // the first reason stays
    // The stop and the cancel. The start is still unanswered too, but its reply is kept apart from
    // this list.
    EXPECT_EQ(w.view.remote.peek().current->waiting.size(), 2u);
    EXPECT_FALSE(w.commands->try_recv());  // one stop is enough
}

// Before the first frame there is already an engine to stop, so Starting is treated like Recording
// and goes to saving, not straight to idle as a countdown does.
TEST(Answers, CancelWhileRecordingSetsItsReason) {
    Window w;
    auto started = w.ask(start());
    w.view.recorder.set(Starting{});
    auto cancelled = w.ask(cancel());
    EXPECT_EQ(w.view.remote.peek().current->stopped_by, "cancel_recording");
    EXPECT_TRUE(w.view.remote.peek().current->cancelled);
    EXPECT_EQ(w.state(), "saving");
}

// A client may ask to stop just after a limit ended the take; it then gets that take's outcome
// instead of an error. An id that isn't the last recording's gets no such answer.
TEST(Answers, AfterATakeWasSavedStopRepeatsItsOutcomeAndCancelIsTooLate) {
    Window w;
    EXPECT_EQ(w.answer(stop()), "E: No recording is in progress.");
    EXPECT_EQ(w.answer(cancel()), "E: No recording is in progress.");
    Value outcome = Value::object();
    outcome["recording_id"] = "take one";
    w.view.remote.update([&](RemoteStatus& s) { s.last_recording = LastRecording{"take one", outcome}; });
    EXPECT_EQ(w.answer(stop()), R"({"recording_id":"take one"})");
    EXPECT_EQ(w.answer(stop("take one")), R"({"recording_id":"take one"})");
    EXPECT_EQ(w.answer(stop("another")), "E: No recording is in progress.");
    EXPECT_EQ(w.answer(cancel()), "E: take one is already saved: it can't be cancelled any more");
    EXPECT_EQ(w.status(), R"({"last_recording":{"recording_id":"take one"},"recording_allowed":true,"state":"idle"})");

    // A failure is repeated to a stop as an error, but the status has to stay a valid object, so
    // there it becomes a `failed` text beside the id.
    w.view.remote.update([&](RemoteStatus& s) {
        s.last_recording = LastRecording{"take two", std::unexpected(std::string("The microphone went away"))};
    });
    EXPECT_EQ(w.answer(stop()), "E: The microphone went away");
    EXPECT_EQ(w.status(),
              R"({"last_recording":{"failed":"The microphone went away","recording_id":"take two"},"recording_allowed":true,"state":"idle"})");
}

TEST(Answers, ATakeFolderThatCantBeMadeRefusesTheStart) {
    Window w;
    fs::create_directories(w.home.library / "Taken");
    // Only the beginning is compared; what follows the colon isn't pinned down here. A refused
    // start must leave the window idle, as the next start in the same window shows.
    EXPECT_EQ(w.answer(start(std::chrono::seconds(3), "Taken")).rfind("E: Can't create the take's folder: ", 0), 0u);
    EXPECT_EQ(w.state(), "idle");
    EXPECT_FALSE(w.view.remote.peek().current);

    auto named = w.ask(start(std::chrono::seconds(3), "Demo"));
    EXPECT_EQ(w.view.remote.peek().current->recording_id, "Demo");
    EXPECT_TRUE(fs::is_directory(w.home.library / "Demo"));
}

TEST(Answers, TheComputersSoundFollowsTheRequestElseTheSettings) {
    // What the request asked, the setting, and what the capture gets. In the second row the
    // request's false wins over a setting of true; an absent value leaves the choice to the
    // setting.
    for (auto [asked, setting, expected] : {std::tuple{std::optional<bool>(), true, true},
                                            std::tuple{std::optional<bool>(false), true, false},
                                            std::tuple{std::optional<bool>(), false, false}}) {
        // A new window for each row, since the start is left counting down and would make the next
        // one busy.
        Window w;
        w.view.settings.update([&](auto& s) { s.system_audio = setting; });
        auto op = start();
        std::get<shell::RemoteOp::Start>(op.value).system_audio = asked;
        auto a = w.ask(op);
        EXPECT_EQ(w.view.remote.peek().current->options->system_audio, expected);
    }
}

TEST(Answers, SnapshotAndOutcomeObjects) {
    Home home;
    fs::path folder = home.dir.root / "Take";
    fs::create_directories(folder);
    RemoteRecording r{.recording_id = "Take", .folder = folder, .started_by = "Codex",
                      .max_duration_secs = std::chrono::seconds(30)};
    r.source = Value::object();
    r.source["kind"] = "display";
    EXPECT_EQ(compact(recording_snapshot(r)),
              R"({"max_duration_secs":30,"recording_id":"Take","source":{"kind":"display"},"started_at":null,"take":"Take"})");
    r.started_at = std::chrono::system_clock::now();
    std::string at = local_rfc3339(*r.started_at);
    // Ten characters of date, the T, eight of time and six of offset make 25. An offset written as
    // Z would give 20, so UTC has to be written out as well.
    EXPECT_EQ(at.size(), 25u) << at;  // 2025-03-07T14:05:09+01:00
    EXPECT_EQ(at[10], 'T');
    EXPECT_NE(compact(recording_snapshot(r)).find("\"started_at\":\"" + at + "\""), std::string::npos);

    capture::StopInfo info{.folder = folder, .duration_secs = 12.345, .trim_end_secs = 12.345, .width = 640, .height = 480};
    // No events.json: no clicks; no project: no zooms; no reason: the client stopped it.
    EXPECT_EQ(compact(recording_outcome(r, info, std::nullopt)),
              R"({"clicks":0,"dropped_frames":0,"folder":")" + folder.string() +
                  R"(","recording_id":"Take","recording_secs":12.35,"stopped_by":"the client","take":"Take","zooms_suggested":0})");
    // Written before the outcome is asked for, which counts the clicks from this file. Both
    // buttons count, so the two clicks give 2.
    ASSERT_TRUE(base::write_file(folder / "events.json",
                                 R"({"cursor":[],"clicks":[{"t":1.0,"x":0.5,"y":0.5,"button":"Left"},{"t":4.0,"x":0.2,"y":0.1,"button":"Right"}]})"));
    auto project = vesperlark::store::save_recorded_project(folder, 12.345, 0, 12.345, 640, 480);
    ASSERT_TRUE(project.has_value()) << project.error().message;
    r.stopped_by = "max_duration_secs";
    Value outcome = recording_outcome(r, info, std::optional(*project));
    EXPECT_EQ(outcome.find("clicks")->as_uint(), 2u);
    // Compared with the project's own count, so a change in how many zooms are suggested doesn't
    // break this test.
    EXPECT_EQ(outcome.find("zooms_suggested")->as_uint(), project->zooms.size());
    EXPECT_EQ(*outcome.string_at("stopped_by"), "max_duration_secs");
    info.duration_secs = 0.125;  // half away from zero
    // 0.125 is exact in binary, so this is a true tie: rounding to even would give 0.12.
    EXPECT_EQ(recording_outcome(r, info, std::optional(*project)).find("recording_secs")->as_double(), 0.13);
}

TEST(Answers, WhatWentWrongInATakeIsSaidInItsOutcome) {
    struct Case {
        // The share of dropped frames decides: 180 of 18,000 is exactly 1% and stays silent, 312
        // is about 1.7% and gets a note. The `dropped_frames` count itself is reported in both
        // cases.
        uint64_t frames, dropped;
        // Seconds into the take, cut down to whole ones: 15.9 reads 0:15. Minutes run on past the
        // hour, so 3725 s is 62 minutes and 5 seconds, 62:05.
        std::optional<double> microphone_stopped;
        // None means the outcome has no `note` key, not an empty one. When both things went wrong,
        // the microphone's sentence comes first.
        std::optional<std::string> note;
    } cases[] = {
        {18000, 0, std::nullopt, std::nullopt},
        {18000, 180, std::nullopt, std::nullopt},  // one in a hundred is not worth a word
        {18000, 312, std::nullopt, "312 of 18,000 frames were dropped: the computer was too busy"},
        {1234567, 20000, std::nullopt, "20,000 of 1,234,567 frames were dropped: the computer was too busy"},
        {600, 0, 15.9, "The microphone stopped at 0:15; the rest of the take has no sound."},
        {600, 0, 0.2, "The microphone stopped at 0:00; the rest of the take has no sound."},
        {36000, 1000, 3725.0,
         "The microphone stopped at 62:05; the rest of the take has no sound. 1,000 of 36,000 frames were dropped: the "
         "computer was too busy"},
    };
    RemoteRecording r{.recording_id = "Take"};
    for (const Case& c : cases) {
        capture::StopInfo info{.folder = "/nowhere/Take", .duration_secs = 10, .frames = c.frames,
                               .frames_dropped = c.dropped, .microphone_stopped_secs = c.microphone_stopped};
        Value outcome = recording_outcome(r, info, std::nullopt);
        EXPECT_EQ(outcome.find("dropped_frames")->as_uint(), c.dropped);
        const Value* note = outcome.find("note");
        EXPECT_EQ(note ? std::optional(note->as_string()) : std::nullopt, c.note) << c.frames << " " << c.dropped;
    }
}

// Positions and sizes are written as decimals and ids as whole numbers. `main` isn't set here and
// still appears, as false.
TEST(Answers, SourceListEntries) {
    EXPECT_EQ(compact(display_list_json({{.display_id = 2, .x = 1920, .y = 0, .width = 1280, .height = 720}})),
              R"([{"display_id":2,"height":720.0,"main":false,"width":1280.0,"x":1920.0,"y":0.0}])");
    EXPECT_EQ(compact(microphone_list_json({{.device = "alsa_input.usb", .name = "USB", .is_default = true}})),
              R"([{"default":true,"device":"alsa_input.usb","name":"USB"}])");
    EXPECT_EQ(compact(window_list_json({{.app = "Files", .title = "Home", .window_id = 7, .on_screen = true}})),
              R"([{"app":"Files","on_screen":true,"title":"Home","window_id":7}])");
}
