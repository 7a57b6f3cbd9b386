#pragma once
// The recorder's shared records: its state, the window's record of recordings asked for over
// the control channel, and the window list. They live in signals of the main view and change
// only on the UI thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/shell/remote_request.hpp"
#include "app/store/library.hpp"
#include "base/json_value.hpp"
#include "capture/commands.hpp"
#include "core/settings.hpp"
#include "ui/signal.hpp"

namespace vesperlark::recording {

using Clock = std::chrono::steady_clock;

struct Idle {
    bool operator==(const Idle&) const = default;
};
// A control-channel start waits until the deadline.
struct CountingDown {
    Clock::time_point deadline;
    // The whole seconds left as the window shows them; the driver keeps the number, so the
    // window draws anew only when it changes.
    int64_t seconds_left = 0;
    bool operator==(const CountingDown&) const = default;
};

// The time left until the deadline rounded up to whole seconds, zero once it has passed.
int64_t countdown_seconds_left(Clock::time_point deadline, Clock::time_point now);
// The start went to the capture engine; no frame yet.
struct Starting {
    bool operator==(const Starting&) const = default;
};
// Frames are being recorded since the driver saw the first one.
struct Recording {
    Clock::time_point started_at;
    bool operator==(const Recording&) const = default;
};
// A stop went out; the engine's Stopped or Failed is awaited.
struct Saving {
    bool operator==(const Saving&) const = default;
};
using RecorderState = std::variant<Idle, CountingDown, Starting, Recording, Saving>;

// "idle", "choosing_area", "counting_down", "starting", "recording" or "saving".
std::string_view state_word(const RecorderState& state, bool choosing_area);

// A JSON value (a finished take) or an error text (a failure).
using Outcome = shell::RemoteReply;

// A recording asked for over the control channel.
struct RemoteRecording {
    shell::Reply reply;  // the start request's answer; empty once answered
    std::string recording_id;
    std::filesystem::path folder;
    std::optional<std::string> started_by;  // Claude, Codex or MCP
    std::vector<shell::Reply> waiting;      // requests that wait for the end
    std::optional<capture::CaptureOptions> options;  // taken out when the countdown ends
    std::chrono::seconds max_duration_secs{0};
    base::json::Value source;  // echoed in answers
    std::optional<std::chrono::system_clock::time_point> started_at;  // the first frame
    std::optional<std::string> stopped_by;  // the first reason wins
    bool cancelled = false;
};

struct LastRecording {
    std::string recording_id;
    Outcome outcome;
};

struct RemoteStatus {
    std::optional<RemoteRecording> current;
    std::optional<LastRecording> last_recording;
};

// One window that could be recorded.
struct WindowEntry {
    std::string app;
    std::string title;
    uint64_t window_id = 0;
    bool on_screen = false;
    bool operator==(const WindowEntry&) const = default;
};

using TakeFolder = std::filesystem::path;
using OptionalText = std::optional<std::string>;

// The main view's signals that the recording parts read and write; the root owns them.
struct RecorderSignals {
    ui::Signal<RecorderState> recorder;
    ui::Signal<OptionalText> error_line;
    ui::Signal<std::vector<store::Take>> takes;
    ui::Signal<std::optional<TakeFolder>> selected;
    ui::Signal<std::set<TakeFolder>> compacting;
    ui::Signal<OptionalText> processing;
    ui::Signal<RemoteStatus> remote;
    ui::Signal<core::Settings> settings;
    ui::Signal<std::optional<TakeFolder>> current_take;
    ui::Signal<OptionalText> stop_notice;
    ui::Signal<bool> choosing_area;
    ui::Signal<std::vector<WindowEntry>> windows;
    ui::Signal<std::optional<uint64_t>> chosen_window;
    bool operator==(const RecorderSignals&) const = default;
};

// The stop reasons kept in `stopped_by`.
inline constexpr std::string_view stopped_by_person = "the person, from Vesperlark";
inline constexpr std::string_view stopped_by_limit = "Vesperlark's own limit on length, size or free disk space";
inline constexpr std::string_view stopped_by_asked_length = "max_duration_secs";
inline constexpr std::string_view stopped_by_stop = "stop_recording";
inline constexpr std::string_view stopped_by_cancel = "cancel_recording";
inline constexpr std::string_view stopped_by_sharing = "the person, who stopped sharing the screen";

// The take folder's name as text (invalid sequences replaced); empty without a final name.
std::string folder_name_text(const std::filesystem::path& folder);
// The path as text, invalid sequences replaced.
std::string path_text(const std::filesystem::path& path);

// Sends the result on the record's start reply, if it still has one, and empties it.
void reply_once(RemoteRecording& recording, const Outcome& result);
// Sends each waiting request its own copy of the result, in order, and empties the list.
void reply_all(RemoteRecording& recording, const Outcome& result);

}  // namespace vesperlark::recording
