#include "app/recording/session.hpp"

#include <fmt/format.h>

#include <cmath>
#include <mutex>
#include <thread>

#include "app/recording/answers.hpp"
#include "appdata/settings_store.hpp"
#include "platform/screen_cast.hpp"
#include "platform/trash.hpp"

namespace vesperlark::recording {

using namespace std::chrono_literals;

namespace {

// Adds a sentence to the stop notice, unless it says it already.
void add_notice(const ui::Signal<OptionalText>& notice, const std::string& sentence) {
    const OptionalText& now = notice.peek();
    if (!now) notice.set(sentence);
    else if (now->find(sentence) == std::string::npos) notice.set(*now + " " + sentence);
}

struct Driver {
    SessionContext c;
    uint64_t pass = 0;
    base::ChannelPtr<MixingMessage> mixing = base::make_channel<MixingMessage>();
    base::Sender<MixingMessage> mixing_sender{mixing};
    // The take whose Stopped was taken while its sound is mixed in: its save is still to come.
    mutable std::optional<capture::StopInfo> being_mixed;

    FinishContext finish() const { return {c.view, c.compaction_sender, c.world}; }
    const Limits& limits() const {
        static const Limits defaults;
        return c.world ? c.world->limits : defaults;
    }

    void set_stopped_by(std::string_view reason) const {
        const RemoteStatus& s = c.view.remote.peek();
        if (s.current && !s.current->stopped_by)
            c.view.remote.update([&](RemoteStatus& r) { r.current->stopped_by = std::string(reason); });
    }

    void stop_for(std::string notice, std::string_view reason) const {
        c.view.stop_notice.set(std::move(notice));
        set_stopped_by(reason);
        capture::send_stop_request(c.capture);
        c.view.recorder.set(Saving{});
    }

    void refresh_windows() const {
        bool visible = c.world && c.world->main_window_visible ? c.world->main_window_visible() : true;
        if (pass % 20 == 0 && std::holds_alternative<Idle>(c.view.recorder.peek()) &&
            c.view.settings.peek().source == core::CaptureSource::Window && visible)
            ui::spawn(refresh_window_list(c.view.windows, c.view.chosen_window));
    }

    // The limits of every take: its length and the size of its recording.
    void check_limits() const {
        auto* rec = std::get_if<Recording>(&c.view.recorder.peek());
        if (!rec || pass % 20 != 0) return;
        std::optional<uint64_t> size;
        if (const auto& folder = c.view.current_take.peek()) {
            std::error_code ec;
            uint64_t bytes = std::filesystem::file_size(*folder / "screen.mov", ec);
            if (!ec) size = bytes;
        }
        auto whole_secs = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - rec->started_at).count();
        std::optional<std::string> message;
        if (static_cast<double>(whole_secs) >= limits().longest_secs)
            message = fmt::format("The recording was stopped after {} hours, the longest a take can be.",
                                  limits().longest_secs / 3600);
        else if (size && *size >= limits().largest_bytes)
            message = fmt::format("The recording was stopped at {} GB, the largest a take can be.",
                                  static_cast<double>(limits().largest_bytes) / 1e9);
        if (message) stop_for(std::move(*message), stopped_by_limit);
    }

    // The window shows the seconds left of an assistant's countdown.
    void count_down() const {
        auto* down = std::get_if<CountingDown>(&c.view.recorder.peek());
        if (!down) return;
        const int64_t left = countdown_seconds_left(down->deadline, Clock::now());
        if (left != down->seconds_left) c.view.recorder.set(CountingDown{down->deadline, left});
    }

    void end_countdown() const {
        auto* down = std::get_if<CountingDown>(&c.view.recorder.peek());
        if (!down || Clock::now() < down->deadline) return;
        const RemoteStatus& s = c.view.remote.peek();
        if (s.current && s.current->options) {
            capture::CaptureOptions options;
            std::filesystem::path folder = s.current->folder;
            c.view.remote.update([&](RemoteStatus& r) {
                options = std::move(*r.current->options);
                r.current->options.reset();
            });
            c.begin_capture(folder, std::move(options));
        } else {
            c.view.recorder.set(Idle{});
        }
    }

    // The length an assistant asked for; looked at on every pass of a running recording.
    void check_asked_length(const std::optional<Clock::time_point>& started) const {
        if (!started) return;
        const RemoteStatus& s = c.view.remote.peek();
        if (!s.current || !s.current->started_by) return;
        if (Clock::now() - *started < s.current->max_duration_secs) return;
        std::string notice = fmt::format("The recording was stopped after {} s, the length {} asked for.",
                                         s.current->max_duration_secs.count(), *s.current->started_by);
        stop_for(std::move(notice), stopped_by_asked_length);
    }

    AnswerContext answer_context() const {
        return {.recorder = c.view.recorder,
                .choosing_area = c.view.choosing_area.peek(),
                .remote = c.view.remote,
                .settings = c.view.settings,
                .current_take = c.view.current_take,
                .capture = &c.capture,
                .note = c.view.stop_notice.peek()};
    }

    void answer_requests() const {
        for (shell::RemoteRequest& request : shell::take_pending_requests())
            answer_request(std::move(request), answer_context());
    }

    void take_areas() const {
        while (auto message = c.areas->try_recv()) {
            c.view.choosing_area.set(false);
            if (*message) c.create_take_folder(capture::CaptureTarget::area_of(**message), true);
        }
    }

    // The dialog's line goes once the portal has answered, whichever way.
    void drop_choose_screen() const {
        if (c.view.processing.peek() == std::optional<std::string>(std::string(choose_screen_text)))
            c.view.processing.set(std::nullopt);
    }

    void remember_screen(const std::string& token) const {
        if (c.view.settings.peek().screen_cast_token == token) return;
        c.view.settings.update([&](core::Settings& s) { s.screen_cast_token = token; });
        // A token that can't be stored only means the dialog asks again next time.
        (void)appdata::save_settings(c.view.settings.peek());
    }

    void on_first_frame() const {
        drop_choose_screen();
        if (std::holds_alternative<Starting>(c.view.recorder.peek())) c.view.recorder.set(Recording{Clock::now()});
        if (!c.view.remote.peek().current) return;
        c.view.remote.update([](RemoteStatus& s) {
            s.current->started_at = std::chrono::system_clock::now();
            reply_once(*s.current, recording_snapshot(*s.current));
        });
    }

    // Said once, in the window now, and in the status and the stop's answer.
    void on_microphone_stopped(double secs) const { add_notice(c.view.stop_notice, microphone_stopped_text(secs)); }

    void on_failed(const capture::CaptureEvent& event, const FinishContext& finishing) const {
        drop_choose_screen();
        const std::string& error = event.error;
        // A recording that had begun left a take: it is saved and opened like any other.
        if (event.info) {
            tell_take(*event.info);
            finish_recording(finishing, *event.info, error);
            return;
        }
        if (std::optional<RemoteRecording> taken = end_remote(std::unexpected(error))) {
            std::error_code ec;
            std::filesystem::remove(taken->folder, ec);  // only while still empty
            if (event.never_started && c.world && c.world->refresh_take) c.world->refresh_take(taken->folder);
            // Stopped before its first frame, it left nothing: later answers are as if it never was.
            if (!event.never_started)
                c.view.remote.update([&](RemoteStatus& s) {
                    s.last_recording = LastRecording{taken->recording_id, std::unexpected(error)};
                });
        } else if (event.never_started) {
            if (const auto& folder = c.view.current_take.peek()) {
                std::error_code ec;
                std::filesystem::remove(*folder, ec);  // only while still empty
                // Its library item, made at the start, would otherwise stay "recording".
                if (c.world && c.world->refresh_take) c.world->refresh_take(*folder);
            }
        }
        c.view.error_line.set(error);
        c.view.recorder.set(Idle{});
    }

    // Said once, at the first take on Wayland, where nothing shows a program the clicks.
    void tell_wayland_clicks() const {
        if (!platform::wayland_session() || c.view.settings.peek().wayland_clicks_told) return;
        if (c.view.stop_notice.peek()) return;  // a limit's notice goes first; this waits for the next take
        c.view.stop_notice.set(std::string(wayland_clicks_text));
        c.view.settings.update([](core::Settings& s) { s.wayland_clicks_told = true; });
        (void)appdata::save_settings(c.view.settings.peek());
    }

    // What a take on Wayland lacks, and why it ended there, said as it is saved.
    void tell_take(const capture::StopInfo& info) const {
        tell_wayland_clicks();
        if (info.pointer_drawn && !c.view.settings.peek().pointer_drawn_told) {
            add_notice(c.view.stop_notice, std::string(pointer_drawn_text));
            c.view.settings.update([](core::Settings& s) { s.pointer_drawn_told = true; });
            (void)appdata::save_settings(c.view.settings.peek());
        }
        if (info.sharing_ended) {
            set_stopped_by(stopped_by_sharing);
            add_notice(c.view.stop_notice, std::string(sharing_ended_text));
        }
    }

    void on_capture_event(const capture::CaptureEvent& event, const FinishContext& finishing) const {
        switch (event.kind) {
            case capture::CaptureEvent::Kind::FirstFrame: on_first_frame(); break;
            case capture::CaptureEvent::Kind::ChoosingScreen: c.view.processing.set(std::string(choose_screen_text)); break;
            case capture::CaptureEvent::Kind::ScreenChosen: remember_screen(event.token); break;
            case capture::CaptureEvent::Kind::Stopped:
                tell_take(*event.info);
                // A program that ends keeps the sound apart rather than wait for the mix.
                if (event.info->sound_offset_secs && !finishing.leaving) {
                    being_mixed = *event.info;
                    std::thread(mixing_thread, *event.info, mixing_sender, c.world).detach();
                } else {
                    finish_recording(finishing, *event.info);
                }
                break;
            case capture::CaptureEvent::Kind::Failed: on_failed(event, finishing); break;
            case capture::CaptureEvent::Kind::MicrophoneStopped: on_microphone_stopped(event.secs); break;
        }
    }

    void take_capture_events() const {
        while (auto event = capture::poll_capture_event(c.capture)) on_capture_event(*event, finish());
    }

    static bool under_way(const RecorderState& state) {
        return std::holds_alternative<Starting>(state) || std::holds_alternative<Recording>(state) ||
               std::holds_alternative<Saving>(state);
    }

    // The program ends without its loop, maybe from inside a pass (the display lost while the
    // pass drew): the take is finished from whatever state the pass left, as a stop finishes
    // it, and every request the control channel still holds is answered.
    void finish_leaving(Clock::time_point until) const {
        FinishContext leaving = finish();
        leaving.leaving = true;
        // Its engine event is taken already; only the save is left.
        if (being_mixed) finish_recording(leaving, *std::exchange(being_mixed, std::nullopt));
        if (std::holds_alternative<CountingDown>(c.view.recorder.peek())) end_countdown_leaving();
        if (under_way(c.view.recorder.peek())) {
            // A second stop after the window's own is ignored by the engine.
            capture::send_stop_request(c.capture);
            while (under_way(c.view.recorder.peek()) && Clock::now() < until) {
                std::optional<capture::CaptureEvent> event = c.capture.events->recv_for(until - Clock::now());
                if (!event) break;
                on_capture_event(*event, leaving);
            }
        }
        if (under_way(c.view.recorder.peek())) give_up_leaving();
        shell::answer_remaining_requests(until, [&](shell::RemoteRequest request) {
            if (std::holds_alternative<shell::RemoteOp::Start>(request.op.value)) {
                request.reply.send(std::unexpected(std::string(closing_text)));
                return;
            }
            // Status, stop and cancel as the window answers them now that nothing records.
            answer_request(std::move(request), answer_context());
        });
    }

    // The assistant's recording under way, if any, taken from the status and given `outcome`
    // as its start's answer and every stop's or cancel's that waits for it.
    std::optional<RemoteRecording> end_remote(const Outcome& outcome) const {
        std::optional<RemoteRecording> taken;
        c.view.remote.update([&](RemoteStatus& s) { taken = std::exchange(s.current, std::nullopt); });
        if (taken) {
            reply_once(*taken, outcome);
            reply_all(*taken, outcome);
        }
        return taken;
    }

    // An assistant's start still counting down began nothing: its folder goes, its requests hear so.
    void end_countdown_leaving() const {
        if (auto taken = end_remote(std::unexpected(std::string(closed_in_countdown_text)))) {
            std::error_code ec;
            std::filesystem::remove(taken->folder, ec);  // only while still empty
        }
        c.view.recorder.set(Idle{});
    }

    // The engine never answered in time: the take is left for the next listing to recover.
    void give_up_leaving() const {
        (void)end_remote(std::unexpected(std::string(closed_unsaved_text)));
        c.view.recorder.set(Idle{});
    }

    void take_pass_results() const {
        while (auto message = mixing->try_recv()) {
            being_mixed.reset();
            finish_recording(finish(), message->info);
            if (message->error) c.view.processing.set(message->error);
        }
        while (auto message = c.compaction->try_recv()) {
            c.view.compacting.update([&](std::set<TakeFolder>& set) { set.erase(message->folder); });
            c.view.processing.set(message->error);
            c.view.takes.set(store::scan_takes());
        }
    }

    void refresh_tray() const {
        if (!c.tray) return;
        const RemoteStatus& s = c.view.remote.peek();
        std::optional<std::string> label = s.current ? s.current->started_by : std::nullopt;
        update_tray(*c.tray, c.view.recorder.peek(), label);
    }

    void run_pass() {
        ++pass;
        refresh_windows();
        std::optional<Clock::time_point> started;
        if (auto* rec = std::get_if<Recording>(&c.view.recorder.peek())) started = rec->started_at;
        check_limits();
        count_down();
        end_countdown();
        check_asked_length(started);
        answer_requests();
        take_areas();
        take_capture_events();
        take_pass_results();
        refresh_tray();
    }
};

// The window's session, for finish_recording_before_exit.
std::mutex sessions_mutex;
const Driver* current_session = nullptr;

struct SessionShown {
    explicit SessionShown(const Driver& d) : driver(d) {
        std::lock_guard lock(sessions_mutex);
        current_session = &driver;
    }
    ~SessionShown() {
        std::lock_guard lock(sessions_mutex);
        if (current_session == &driver) current_session = nullptr;
    }
    const Driver& driver;
};

}  // namespace

void finish_recording_before_exit(std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    // The session lives on the UI thread, as this does: it can't go while it is used here.
    std::unique_lock lock(sessions_mutex);
    if (current_session) {
        current_session->finish_leaving(until);
        return;
    }
    lock.unlock();
    // The window went first: nothing is left to answer from.
    shell::answer_remaining_requests(
        until, [](shell::RemoteRequest request) { request.reply.send(std::unexpected(std::string(closed_text))); });
}

ui::Task RecordingSession(SessionContext context) {
    Driver driver{std::move(context)};
    const SessionShown shown(driver);
    while (true) {
        driver.run_pass();
        co_await ui::sleep(100ms);
    }
}

void finish_recording(const FinishContext& c, const capture::StopInfo& info, const std::optional<std::string>& failure) {
    std::optional<core::Project> project;
    auto saved = store::save_recorded_project(info.folder, info.duration_secs, info.trim_start_secs,
                                              info.trim_end_secs, info.width, info.height);
    if (saved) project = std::move(*saved);
    else c.view.error_line.set(fmt::format("Can't save the project: {}", saved.error().message));
    // What ended the recording comes first: the take is only what it left.
    if (failure) c.view.error_line.set(*failure);
    for (const std::string& note : take_notes(info)) add_notice(c.view.stop_notice, note);
    c.view.recorder.set(Idle{});

    std::optional<RemoteRecording> taken;
    const RemoteStatus& status = c.view.remote.peek();
    if (status.current && status.current->folder == info.folder)
        c.view.remote.update([&](RemoteStatus& s) { taken = std::exchange(s.current, std::nullopt); });

    if (taken && taken->cancelled) {
        (void)platform::move_to_trash(taken->folder);
        base::json::Value answer = base::json::Value::object();
        answer["cancelled"] = true;
        answer["recording_id"] = taken->recording_id;
        reply_all(*taken, answer);
        if (!c.leaving) c.view.takes.set(store::scan_takes());
        return;
    }
    if (taken && failure) {
        reply_once(*taken, std::unexpected(*failure));
        reply_all(*taken, std::unexpected(*failure));
        c.view.remote.update(
            [&](RemoteStatus& s) { s.last_recording = LastRecording{taken->recording_id, std::unexpected(*failure)}; });
    } else if (taken) {
        base::json::Value outcome = recording_outcome(*taken, info, project);
        reply_all(*taken, outcome);
        c.view.remote.update([&](RemoteStatus& s) { s.last_recording = LastRecording{taken->recording_id, outcome}; });
    }
    // A program that ends shows nothing more, and its display may be gone.
    if (c.leaving) return;
    c.view.takes.set(store::scan_takes());
    if (info.compact && !failure) {
        c.view.compacting.update([&](std::set<TakeFolder>& set) { set.insert(info.folder); });
        std::thread(compaction_thread, c.compaction_sender, info.folder, c.world).detach();
    }
    c.view.selected.set(info.folder);
    if (c.world && c.world->show_main_window) c.world->show_main_window();
}

void mixing_thread(capture::StopInfo info, base::Sender<MixingMessage> sender,
                   std::shared_ptr<const Surroundings> world) {
    std::optional<std::string> error;
    if (world && world->mix_system_sound) {
        auto mixed = world->mix_system_sound(info.folder / "screen.mov", info.folder / "sound.mov",
                                             info.sound_offset_secs.value_or(0));
        if (!mixed) error = mixed.error().message;
    } else {
        error = "Mixing the computer's sound: this system can't mix sound into a recording";
    }
    sender.send(MixingMessage{std::move(info), std::move(error)});
}

void compaction_thread(base::Sender<CompactionMessage> sender, std::filesystem::path folder,
                       std::shared_ptr<const Surroundings> world) {
    std::optional<std::string> error;
    if (world && world->compact_recording) {
        auto compacted = world->compact_recording(folder / "screen.mov");
        if (!compacted) error = compacted.error().message;
    } else {
        error = "Compacting the recording: this system can't compact a recording";
    }
    sender.send(CompactionMessage{std::move(folder), std::move(error)});
}

ui::Task refresh_window_list(ui::Signal<std::vector<WindowEntry>> windows,
                             ui::Signal<std::optional<uint64_t>> chosen) {
    // Windows can't be recorded here: the lister has nothing to give.
    auto job = ui::blocking([] { return std::vector<WindowEntry>{}; });
    auto listed = co_await job;
    if (!listed) co_return;
    if (auto id = chosen.peek()) {
        bool present = false;
        for (const auto& w : *listed) present = present || w.window_id == *id;
        if (!present) chosen.set(std::nullopt);
    }
    if (*listed != windows.peek()) windows.set(std::move(*listed));
}

}  // namespace vesperlark::recording
