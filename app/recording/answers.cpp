/*
 * Answers the requests of remote clients against the window's recorder state, and builds the JSON
 * and texts those answers carry. A start creates the take folder, stores a RemoteRecording as the
 * current one and sets the countdown going. A stop or cancel withdraws that recording while it
 * still counts down; later it parks its reply on the recording and asks the capture to stop.
 * Replies are moved out of the request into the shared status, so a handler either sends one at
 * once or hands it over. The remaining functions turn recordings, stop results and source lists
 * into values without changing any state.
 */
#include "app/recording/answers.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <time.h>

#include <cmath>

#include "app/recording/record_flow.hpp"
#include "base/file.hpp"
#include "capture/encoding.hpp"
#include "core/cursor.hpp"

namespace vesperlark::recording {

using base::json::Value;

namespace {

// Names the remote recording when there is one, so that the client learns which id to stop;
// otherwise the person at the window is using the recorder.
std::string busy_text(const RemoteStatus& status) {
    if (status.current)
        return fmt::format("A recording is already in progress ({}). stop_recording or cancel_recording ends it.",
                           status.current->recording_id);
    return std::string(person_busy_text);
}

bool is_idle(const RecorderState& state) { return std::holds_alternative<Idle>(state); }

// The window records on its own: no remote recording, yet not idle or choosing an area.
bool busy_on_its_own(const AnswerContext& c) {
    return !c.remote.peek().current && (!is_idle(c.recorder.peek()) || c.choosing_area);
}

Value optional_time(const std::optional<std::chrono::system_clock::time_point>& time) {
    return time ? Value(local_rfc3339(*time)) : Value(nullptr);
}

std::string_view source_kind(core::CaptureSource source) {
    switch (source) {
        case core::CaptureSource::Screen: return "display";
        case core::CaptureSource::Window: return "window";
        case core::CaptureSource::Area: return "region";
    }
    // Reached only by a value outside the enumerators, which is reported as a display.
    return "display";
}

void answer_start(shell::RemoteRequest& request, const shell::RemoteOp::Start& start, const AnswerContext& c) {
    // Choosing an area counts as busy although the recorder is still idle then.
    if (!is_idle(c.recorder.peek()) || c.choosing_area) {
        request.reply.send(std::unexpected(busy_text(c.remote.peek())));
        return;
    }
    // A disk too full to hold a take gets no folder at all.
    if (auto room = capture::check_free_space(store::library_folder()); !room) {
        request.reply.send(std::unexpected(room.error().message));
        return;
    }
    auto folder = start.name ? store::make_take_dir(*start.name) : store::new_take_dir();
    if (!folder) {
        request.reply.send(std::unexpected(fmt::format("Can't create the take's folder: {}", folder.error().message)));
        return;
    }
    // The client's choice wins and the window's setting only fills a gap. The microphone comes
    // from the request alone.
    bool system_audio = start.system_audio.value_or(c.settings.peek().system_audio);
    // From here on the reply belongs to the recording, so every check that can refuse the request
    // has to come before this point.
    RemoteRecording recording{
        .reply = std::move(request.reply),
        .recording_id = folder_name_text(*folder),
        .folder = *folder,
        .started_by = client_label(request.client),
        .options = capture::CaptureOptions{.microphone_device = std::nullopt,
                                           .source = capture::CaptureTarget::display(),
                                           .fps = 60,
                                           .hevc = false,
                                           .microphone = start.microphone,
                                           .system_audio = system_audio,
                                           .trim_start = false,
                                           .screen_token = c.settings.peek().screen_cast_token},
        .max_duration_secs = start.max_duration,
        .source = start.source,
    };
    // Stored before the countdown starts, so that a recorder that is counting already has its
    // remote recording; busy_on_its_own would otherwise take it for the window's own.
    c.remote.update([&](RemoteStatus& s) { s.current = std::move(recording); });
    // The clock is read once, so the deadline and the seconds left are worked out from the same
    // moment.
    const auto now = Clock::now();
    c.recorder.set(CountingDown{now + start.countdown, countdown_seconds_left(now + start.countdown, now)});
}

// Handles stop and cancel alike, in three situations: no remote recording, one that hasn't begun
// to capture, and one that is running or being saved. Only the last leaves the client waiting; the
// others are answered here.
void answer_stop(shell::RemoteRequest& request, const std::optional<std::string>& id, bool cancel,
                 const AnswerContext& c) {
    const RemoteStatus& status = c.remote.peek();
    if (!status.current) {
        // The order of these checks matters. The window's own recording is reported first, then an
        // id that doesn't match the last recording. What is left concerns that last recording: a
        // cancel comes too late, while a stop, even a repeated one or one without an id, gets its
        // stored outcome again.
        if (busy_on_its_own(c)) {
            request.reply.send(std::unexpected(busy_text(status)));
        } else if (!status.last_recording || (id && *id != status.last_recording->recording_id)) {
            request.reply.send(std::unexpected(std::string("No recording is in progress.")));
        } else if (cancel) {
            request.reply.send(std::unexpected(fmt::format("{} is already saved: it can't be cancelled any more",
                                                           status.last_recording->recording_id)));
        } else {
            request.reply.send(status.last_recording->outcome);
        }
        return;
    }
    // A client with an outdated id must not end somebody else's recording; without an id, the
    // current one is meant.
    if (id && *id != status.current->recording_id) {
        request.reply.send(std::unexpected(
            fmt::format("no recording {}: the one in progress is {}", *id, status.current->recording_id)));
        return;
    }
    const RecorderState& state = c.recorder.peek();
    if (is_idle(state) || std::holds_alternative<CountingDown>(state)) {
        std::optional<RemoteRecording> taken;
        // Moves the recording out of the shared status, so that it stays usable for the replies
        // below while other readers already see none.
        c.remote.update([&](RemoteStatus& s) { taken = std::exchange(s.current, std::nullopt); });
        // Two clients' calls end here: the start gets the cancelled text as an error, and the stop
        // or cancel gets the object built below.
        reply_once(*taken, std::unexpected(std::string(cancelled_in_countdown_text)));
        std::error_code ec;
        std::filesystem::remove(taken->folder, ec);  // only while still empty
        Value answer = Value::object();
        answer["cancelled"] = true;
        answer["note"] = "Stopped during the countdown: nothing was recorded.";
        answer["recording_id"] = taken->recording_id;
        request.reply.send(answer);
        c.recorder.set(Idle{});
        return;
    }
    bool running = !std::holds_alternative<Saving>(state);
    c.remote.update([&](RemoteStatus& s) {
        if (cancel) s.current->cancelled = true;
        // The first stop decides the reason. A cancel that arrives while the take is being saved
        // still marks it as cancelled but leaves stopped_by alone.
        if (running && !s.current->stopped_by)
            s.current->stopped_by = std::string(cancel ? stopped_by_cancel : stopped_by_stop);
        // Not answered yet: several stops can wait on the same recording.
        s.current->waiting.push_back(std::move(request.reply));
    });
    // The capture is asked only once. The state becomes Saving, so a second stop finds running
    // false and merely joins the waiting replies.
    if (running) {
        if (c.capture) capture::send_stop_request(*c.capture);
        c.recorder.set(Saving{});
    }
}

// Builds the answer from a few independent parts: who is recording, the times of the current
// state, the window's note and the last recording. A field that doesn't apply is mostly left out,
// while an unknown value of one that does is null.
Value status_answer(bool recording_allowed, const AnswerContext& c) {
    const RecorderState& state = c.recorder.peek();
    const RemoteStatus& status = c.remote.peek();
    Value answer = Value::object();
    answer["state"] = state_word(state, c.choosing_area);
    answer["recording_allowed"] = recording_allowed;
    if (status.current) {
        const RemoteRecording& r = *status.current;
        answer["recording_id"] = r.recording_id;
        answer["started_by"] = r.started_by ? Value(*r.started_by) : Value(nullptr);
        answer["source"] = r.source;
        answer["max_duration_secs"] = static_cast<int64_t>(r.max_duration_secs.count());
        answer["started_at"] = optional_time(r.started_at);
    } else if (busy_on_its_own(c)) {
        // The window may be counting down or choosing an area before a take folder exists; the id
        // is null then.
        const auto& folder = c.current_take.peek();
        answer["recording_id"] = folder ? Value(folder_name_text(*folder)) : Value(nullptr);
        answer["started_by"] = "the person";
        Value source = Value::object();
        source["kind"] = source_kind(c.settings.peek().source);
        answer["source"] = source;
    }
    auto now = Clock::now();
    if (auto* down = std::get_if<CountingDown>(&state)) {
        double left = std::chrono::duration<double>(down->deadline - now).count();
        // Rounded up, so 2.1 seconds left reads 3; a deadline already passed gives 0, not a
        // negative number.
        answer["countdown_left_secs"] = left > 0 ? std::ceil(left) : 0.0;
    }
    if (auto* rec = std::get_if<Recording>(&state)) {
        auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - rec->started_at).count();
        // The cast cuts off fractions, so 59.9 seconds reads 59, and a start time ahead of now
        // gives 0.
        answer["elapsed_secs"] = static_cast<int64_t>(std::max<int64_t>(elapsed, 0));
    }
    if (c.note && !is_idle(state)) answer["note"] = *c.note;
    if (status.last_recording) {
        const LastRecording& last = *status.last_recording;
        // A success is passed on as stored; an error is wrapped in an object with its text and the
        // id, so the client gets an object that names the recording.
        if (last.outcome) {
            answer["last_recording"] = *last.outcome;
        } else {
            Value failed = Value::object();
            failed["failed"] = last.outcome.error();
            failed["recording_id"] = last.recording_id;
            answer["last_recording"] = failed;
        }
    }
    return answer;
}

// 18000 as "18,000".
std::string grouped(uint64_t n) {
    // Appended a digit at a time: GCC 12 warns falsely of overlapping copies in an insert.
    const std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the digits left are a multiple of three: in "18000" that is at
        // index 2, with three to go. The test for i > 0 keeps "123456" from starting with one.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// The count is extra information, so an events.json that is missing or can't be parsed gives 0 and
// the outcome is still reported.
size_t click_count(const std::filesystem::path& folder) {
    auto text = base::read_file(folder / "events.json");
    if (!text) return 0;
    auto log = core::parse_events(*text);
    return log ? log->clicks.size() : 0;
}

}  // namespace

std::string microphone_stopped_text(double secs) {
    // NaN, infinite and negative times become 0 before the cast, since converting them to an
    // unsigned integer is undefined. 75.9 gives 1:15; minutes aren't split into hours, so 3725
    // gives 62:05.
    auto whole = static_cast<uint64_t>(std::isfinite(secs) && secs > 0 ? std::floor(secs) : 0);
    return fmt::format("The microphone stopped at {}:{:02}; the rest of the take has no sound.", whole / 60,
                       whole % 60);
}

std::optional<std::string> dropped_frames_text(uint64_t dropped, uint64_t frames) {
    // Speaks up only above one percent: of 18000 frames, 180 dropped stay silent and 181 are
    // reported. With no frames there is no share to judge.
    if (frames == 0 || dropped * 100 <= frames) return std::nullopt;
    return fmt::format("{} of {} frames were dropped: the computer was too busy", grouped(dropped), grouped(frames));
}

std::vector<std::string> take_notes(const capture::StopInfo& info) {
    std::vector<std::string> notes;
    if (info.microphone_stopped_secs) notes.push_back(microphone_stopped_text(*info.microphone_stopped_secs));
    if (auto dropped = dropped_frames_text(info.frames_dropped, info.frames)) notes.push_back(std::move(*dropped));
    return notes;
}

// Takes the request by value because the handlers may move its reply into the shared status.
void answer_request(shell::RemoteRequest request, const AnswerContext& context) {
    std::visit(
        [&](const auto& op) {
            using Op = std::decay_t<decltype(op)>;
            // The last branch takes every operation not named before it and reads
            // recording_allowed, so a new operation without that field fails to compile here
            // instead of being answered as a status.
            if constexpr (std::is_same_v<Op, shell::RemoteOp::Start>) answer_start(request, op, context);
            else if constexpr (std::is_same_v<Op, shell::RemoteOp::Stop>)
                answer_stop(request, op.recording_id, false, context);
            else if constexpr (std::is_same_v<Op, shell::RemoteOp::Cancel>)
                answer_stop(request, op.recording_id, true, context);
            else request.reply.send(status_answer(op.recording_allowed, context));
        },
        request.op.value);
}

Value recording_snapshot(const RemoteRecording& recording) {
    Value answer = Value::object();
    answer["max_duration_secs"] = static_cast<int64_t>(recording.max_duration_secs.count());
    answer["recording_id"] = recording.recording_id;
    answer["source"] = recording.source;
    answer["started_at"] = optional_time(recording.started_at);
    answer["take"] = recording.recording_id;
    return answer;
}

Value recording_outcome(const RemoteRecording& recording, const capture::StopInfo& info,
                        const std::optional<core::Project>& project) {
    Value answer = Value::object();
    answer["clicks"] = static_cast<uint64_t>(click_count(info.folder));
    answer["dropped_frames"] = info.frames_dropped;
    answer["folder"] = path_text(info.folder);
    // Present only when there is something to tell; the microphone's note comes before the one
    // about frames.
    if (auto notes = take_notes(info); !notes.empty()) answer["note"] = fmt::format("{}", fmt::join(notes, " "));
    answer["recording_id"] = recording.recording_id;
    // Rounded to hundredths: 12.3456 becomes 1234.56, then 1235, then 12.35.
    answer["recording_secs"] = std::round(info.duration_secs * 100) / 100;
    answer["stopped_by"] = recording.stopped_by ? *recording.stopped_by : std::string("the client");
    answer["take"] = recording.recording_id;
    // Without a project the count is 0, the same as for a project without zooms.
    answer["zooms_suggested"] = static_cast<uint64_t>(project ? project->zooms.size() : 0);
    return answer;
}

// Like the two lists below, keeps the order it is given and yields an empty array, not null, when
// there are no entries.
Value display_list_json(const std::vector<DisplaySource>& displays) {
    Value list = Value::array();
    for (const auto& d : displays) {
        Value entry = Value::object();
        entry["display_id"] = d.display_id;
        entry["height"] = d.height;
        entry["main"] = d.main;
        entry["width"] = d.width;
        entry["x"] = d.x;
        entry["y"] = d.y;
        list.push_back(std::move(entry));
    }
    return list;
}

Value microphone_list_json(const std::vector<MicrophoneSource>& microphones) {
    Value list = Value::array();
    for (const auto& m : microphones) {
        Value entry = Value::object();
        entry["default"] = m.is_default;
        entry["device"] = m.device;
        entry["name"] = m.name;
        list.push_back(std::move(entry));
    }
    return list;
}

Value window_list_json(const std::vector<WindowEntry>& windows) {
    Value list = Value::array();
    for (const auto& w : windows) {
        Value entry = Value::object();
        entry["app"] = w.app;
        entry["on_screen"] = w.on_screen;
        entry["title"] = w.title;
        entry["window_id"] = w.window_id;
        list.push_back(std::move(entry));
    }
    return list;
}

// Writes local time with its distance from UTC, in whole seconds. The offset is put together by
// hand because strftime's %z has no colon between hours and minutes.
std::string local_rfc3339(std::chrono::system_clock::time_point time) {
    time_t seconds = std::chrono::system_clock::to_time_t(time);
    struct tm local {};
    ::localtime_r(&seconds, &local);
    char stamp[40];
    size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
    long offset = local.tm_gmtoff;
    char sign = offset < 0 ? '-' : '+';
    // The sign is noted first and the division then works on a positive number: -12600 gives "-",
    // 3 and 30, so "-03:30".
    if (offset < 0) offset = -offset;
    return fmt::format("{}{}{:02}:{:02}", std::string_view(stamp, n), sign, offset / 3600, (offset % 3600) / 60);
}

}  // namespace vesperlark::recording
