#pragma once
// The recording driver: one task of the main view on the UI thread that, every 100 ms, answers
// the control channel's queued requests, ends the countdown of a control-channel start, keeps a
// take within its limits, consumes the capture engine's events, collects the results of the
// passes over a finished recording and refreshes the notification-area icon. Worker threads
// report over channels that a pass drains without blocking.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/recording/record_flow.hpp"
#include "app/recording/recorder_state.hpp"
#include "app/recording/surroundings.hpp"
#include "app/recording/tray.hpp"
#include "capture/worker.hpp"
#include "ui/task.hpp"

namespace vesperlark::recording {

// What the window says on a Wayland session: while the system's dialog asks for the screen,
// and once, when the first recording there stops.
inline constexpr std::string_view choose_screen_text = "Choose the screen to share in the system's dialog.";
inline constexpr std::string_view wayland_clicks_text =
    "On Wayland the clicks aren't recorded, so the take has no click rings.";
// Once, where the desktop hands a program no pointer positions (it draws the pointer in).
inline constexpr std::string_view pointer_drawn_text =
    "This desktop draws the pointer into the recording, so the editor can't resize, smooth or hide it.";
// When the person stops sharing the screen from the desktop, which ends the take there.
inline constexpr std::string_view sharing_ended_text = "The recording stopped: the screen is no longer shared.";

struct CompactionMessage {
    std::filesystem::path folder;
    std::optional<std::string> error;
};
struct MixingMessage {
    capture::StopInfo info;
    std::optional<std::string> error;
};

struct SessionContext {
    RecorderSignals view;
    capture::CaptureHandle capture;
    base::Sender<CompactionMessage> compaction_sender;
    base::ChannelPtr<CompactionMessage> compaction;  // the receiving end
    base::ChannelPtr<AreaMessage> areas;             // the receiving end
    std::shared_ptr<Tray> tray;                      // none: no icon to refresh
    BeginCapture begin_capture;
    CreateTakeFolder create_take_folder;
    std::shared_ptr<const Surroundings> world;
};

// The driver; it never returns.
ui::Task RecordingSession(SessionContext context);

// For a program that ends (its loop quit, or its display gone, maybe in the middle of a pass),
// on the UI thread, where the event loop no longer runs: the recording under way is stopped and
// its take saved as a stop saves it (its project, the pointer, the whole recording), whether its
// stop, its engine's last event or its save was still to come; then every request of the
// control channel, queued or waiting for the take, is answered and its answer written, all
// within `limit`.
void finish_recording_before_exit(std::chrono::seconds limit);

// What finishing a recording touches.
struct FinishContext {
    RecorderSignals view;
    base::Sender<CompactionMessage> compaction_sender;
    std::shared_ptr<const Surroundings> world;
    // The program is ending: the take is saved and the requests answered, and the window,
    // whose display may be gone, is left alone.
    bool leaving = false;
};

// Saves project.json with the trims, answers the waiting requests, refreshes the take list and
// selects the take with the main window in front; a cancelled control-channel recording goes to
// the trash instead. With a failure (the recording ended early, its take kept) the error line
// and the waiting requests get the failure's text, and it becomes the last recording's outcome.
void finish_recording(const FinishContext& context, const capture::StopInfo& info,
                      const std::optional<std::string>& failure = std::nullopt);

// Bodies of the passes' threads; each sends exactly one message.
void mixing_thread(capture::StopInfo info, base::Sender<MixingMessage> sender,
                   std::shared_ptr<const Surroundings> world);
void compaction_thread(base::Sender<CompactionMessage> sender, std::filesystem::path folder,
                       std::shared_ptr<const Surroundings> world);

// Lists the windows that could be recorded (none on this system) and drops a chosen window
// that is gone; an unchanged list writes nothing.
ui::Task refresh_window_list(ui::Signal<std::vector<WindowEntry>> windows,
                             ui::Signal<std::optional<uint64_t>> chosen);

}  // namespace vesperlark::recording
