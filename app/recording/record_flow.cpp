/*
 * Turns one toggle into a start, a cancel or a stop, depending on the recorder's state. A start
 * runs from toggle_recording through the source chosen in the settings to the `create` callback,
 * whose arguments match create_take_folder; that makes the folder and calls `begin`, which matches
 * begin_capture. An area start stops halfway: the picker answers later on area_sender. The
 * functions share the view's signals, and a failure before the capture begins shows in the error
 * line and leaves the recorder's state as it was.
 */
#include "app/recording/record_flow.hpp"

#include <fmt/format.h>

#include "app/recording/area_picker.hpp"
#include "capture/encoding.hpp"
#include "base/unicode.hpp"

namespace vesperlark::recording {

capture::CaptureOptions window_capture_options(const capture::CaptureTarget& target, bool trim,
                                               const core::Settings& settings) {
    return {.source = target,
            .fps = 60,
            .hevc = false,
            .microphone = true,
            .system_audio = settings.system_audio,
            .trim_start = trim,
            .screen_token = settings.screen_cast_token};
}

void begin_capture(const FlowContext& flow, const std::filesystem::path& folder, capture::CaptureOptions options) {
    const RecorderSignals& v = flow.view;
    v.error_line.set(std::nullopt);
    v.current_take.set(folder);
    v.stop_notice.set(std::nullopt);
    if (flow.world && flow.world->register_take) flow.world->register_take(folder);
    capture::send_start_request(flow.capture, folder, std::move(options));
    // Set without waiting for the engine to answer, so a toggle right after this counts as a stop,
    // not as a second start.
    v.recorder.set(Starting{});
}

void create_take_folder(const FlowContext& flow, const BeginCapture& begin, const capture::CaptureTarget& target,
                        bool trim) {
    // A disk too full to hold a take gets no folder at all.
    if (auto room = capture::check_free_space(store::library_folder()); !room) {
        flow.view.error_line.set(room.error().message);
        return;
    }
    auto folder = store::new_take_dir();
    if (!folder) {
        flow.view.error_line.set(fmt::format("Can't create the take's folder: {}", folder.error().message));
        return;
    }
    begin(*folder, window_capture_options(target, trim, flow.view.settings.peek()));
}

namespace {

void show_main_window(const FlowContext& flow) {
    if (flow.world && flow.world->show_main_window) flow.world->show_main_window();
}

// While an area is being chosen the recorder is still Idle, so choosing_area is what keeps a
// second toggle from opening another picker. It isn't cleared here: whoever receives the picker's
// answer must do that, for an empty answer too, or no later start gets past the first test.
void start_from_window(const FlowContext& flow, const CreateTakeFolder& create, bool trim) {
    const RecorderSignals& v = flow.view;
    if (v.choosing_area.peek()) return;
    switch (v.settings.peek().source) {
        case core::CaptureSource::Area:
            v.choosing_area.set(true);
            if (flow.world && flow.world->open_area_picker) flow.world->open_area_picker(flow.area_sender);
            else open_area_picker(flow.area_sender);
            return;
        case core::CaptureSource::Window:
            if (auto id = v.chosen_window.peek()) {
                create(capture::CaptureTarget::window(static_cast<uint32_t>(*id)), trim);
            } else {
                v.error_line.set("Choose the window to record first.");
                // The toggle may have come from the shortcut or the tray, with the error line out
                // of sight.
                show_main_window(flow);
            }
            return;
        case core::CaptureSource::Screen:
            create(capture::CaptureTarget::display(), trim);
            return;
    }
}

void cancel_countdown(const FlowContext& flow) {
    const RecorderSignals& v = flow.view;
    std::optional<RemoteRecording> taken;
    // The record leaves the signal before its reply is sent, so `current` is already empty by
    // then. With no remote recording there, only the state changes.
    v.remote.update([&](RemoteStatus& status) { taken = std::exchange(status.current, std::nullopt); });
    if (taken) {
        reply_once(*taken, std::unexpected(std::string(person_cancelled_countdown)));
        std::error_code ec;
        // A failure goes into `ec` instead of being thrown, so the state still returns to Idle.
        std::filesystem::remove(taken->folder, ec);  // only an empty folder goes
    }
    v.recorder.set(Idle{});
}

void stop_from_window(const FlowContext& flow, bool trim) {
    const RecorderSignals& v = flow.view;
    // A reason already noted is kept, and the signal is then not updated at all.
    if (v.remote.peek().current && !v.remote.peek().current->stopped_by)
        v.remote.update([](RemoteStatus& s) { s.current->stopped_by = std::string(stopped_by_person); });
    if (trim) capture::send_stop_request_trimmed(flow.capture);
    else capture::send_stop_request(flow.capture);
    v.recorder.set(Saving{});
}

}  // namespace

// `trim` depends on the state: from Idle it becomes the new capture's trim_start, while for a
// running or starting one it picks the trimmed stop request. Cancelling a countdown ignores it.
void toggle_recording(const FlowContext& flow, const CreateTakeFolder& create, bool trim) {
    const RecorderState& state = flow.view.recorder.peek();
    if (std::holds_alternative<Idle>(state)) start_from_window(flow, create, trim);
    else if (std::holds_alternative<CountingDown>(state)) cancel_countdown(flow);
    else if (std::holds_alternative<Starting>(state) || std::holds_alternative<Recording>(state))
        stop_from_window(flow, trim);
    // Saving: the take is being finished; nothing to do.
}

// Matches anywhere in the text, whatever the case. A text with both names gives "Claude", an empty
// one "MCP".
std::string client_label(std::string_view client) {
    std::string lower = base::to_lower(client);
    if (lower.find("claude") != std::string::npos) return "Claude";
    if (lower.find("codex") != std::string::npos) return "Codex";
    return "MCP";
}

}  // namespace vesperlark::recording
