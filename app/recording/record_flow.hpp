#pragma once
// How the window starts, cancels and stops recordings: the record button, the global shortcut,
// the tray's record item and the area picker's answer all come here. A recording started from
// the window begins at once; only control-channel starts count down (answers.hpp).

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/recording/recorder_state.hpp"
#include "app/recording/surroundings.hpp"
#include "capture/worker.hpp"
#include "ui/element.hpp"

namespace vesperlark::recording {

// The record flow's callbacks, kept one per root component across renders.
using BeginCapture = ui::Callback<std::filesystem::path, capture::CaptureOptions>;
using CreateTakeFolder = ui::Callback<capture::CaptureTarget, bool>;

struct FlowContext {
    RecorderSignals view;
    capture::CaptureHandle capture;
    base::Sender<AreaMessage> area_sender;
    std::shared_ptr<const Surroundings> world;
};

// What a recording started from the window asks of the capture engine.
capture::CaptureOptions window_capture_options(const capture::CaptureTarget& target, bool trim,
                                               const core::Settings& settings);

// Clears the error line and the stop notice, makes the folder the current take, registers it
// in the shared library and sends the start. The state becomes Starting.
void begin_capture(const FlowContext& flow, const std::filesystem::path& folder, capture::CaptureOptions options);

// A new take folder named by the local time and, at once, its capture.
void create_take_folder(const FlowContext& flow, const BeginCapture& begin, const capture::CaptureTarget& target,
                        bool trim);

// Starts from Idle (by the source of the settings), cancels a countdown, stops a recording that
// is starting or running (with the end trim when `trim`), and does nothing while saving.
void toggle_recording(const FlowContext& flow, const CreateTakeFolder& create, bool trim);

// "Claude", "Codex" or "MCP" for the client text of a control-channel request.
std::string client_label(std::string_view client);

inline constexpr std::string_view person_cancelled_countdown = "The person cancelled the recording during the countdown.";

}  // namespace vesperlark::recording
