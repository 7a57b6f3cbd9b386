#pragma once
// The window's answers to recording requests of the control channel: status, start, stop and
// cancel, and the JSON of every answer that a remote recording gets later (at its first frame,
// at its end). Everything runs on the UI thread, inside the recording driver's pass.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/recording/recorder_state.hpp"
#include "app/shell/remote_request.hpp"
#include "capture/worker.hpp"
#include "core/project.hpp"

namespace vesperlark::recording {

struct AnswerContext {
    ui::Signal<RecorderState> recorder;
    bool choosing_area = false;
    ui::Signal<RemoteStatus> remote;
    ui::Signal<core::Settings> settings;
    ui::Signal<std::optional<TakeFolder>> current_take;
    const capture::CaptureHandle* capture = nullptr;
    OptionalText note;  // what went wrong in the running recording, said in its status
};

// What went wrong in a take that still recorded, each said once: the microphone that stopped,
// frames dropped past one in a hundred. Empty when nothing did.
std::string microphone_stopped_text(double secs);
std::optional<std::string> dropped_frames_text(uint64_t dropped, uint64_t frames);
std::vector<std::string> take_notes(const capture::StopInfo& info);

// Answers the request at once, or keeps its reply slot with the remote recording to be answered
// when it starts or ends.
void answer_request(shell::RemoteRequest request, const AnswerContext& context);

// The answer to a start, sent at the first frame.
base::json::Value recording_snapshot(const RemoteRecording& recording);

// The outcome of a remote recording that ended and was saved (or not: no project).
base::json::Value recording_outcome(const RemoteRecording& recording, const capture::StopInfo& info,
                                    const std::optional<core::Project>& project);

// The entries of the "sources" lists, for listers that return some.
struct DisplaySource {
    uint64_t display_id = 0;
    double x = 0, y = 0, width = 0, height = 0;
    bool main = false;
};
struct MicrophoneSource {
    std::string device;
    std::string name;
    bool is_default = false;
};
base::json::Value display_list_json(const std::vector<DisplaySource>& displays);
base::json::Value microphone_list_json(const std::vector<MicrophoneSource>& microphones);
base::json::Value window_list_json(const std::vector<WindowEntry>& windows);

// The local date and time with its UTC offset, as RFC 3339 text.
std::string local_rfc3339(std::chrono::system_clock::time_point time);

inline constexpr std::string_view person_busy_text =
    "The person is recording, or choosing what to record, from Vesperlark. They stop it from Vesperlark's window or "
    "its icon in the notification area; it can't be stopped from here.";
inline constexpr std::string_view cancelled_in_countdown_text = "The recording was cancelled during the countdown.";
// Answers given as the program ends.
inline constexpr std::string_view closing_text = "Vesperlark is closing, so it can't start a recording.";
inline constexpr std::string_view closed_text = "Vesperlark closed before it could answer.";
inline constexpr std::string_view closed_in_countdown_text =
    "Vesperlark closed during the countdown: nothing was recorded.";
inline constexpr std::string_view closed_unsaved_text =
    "Vesperlark closed before the recording was saved; the take is recovered when it is next listed.";

}  // namespace vesperlark::recording
