#pragma once
// What goes to the capture worker and what comes back from it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_lock.hpp"

namespace vesperlark::capture {

// What to record. Only a whole display is recorded here; windows and areas serve platforms that
// record them.
struct CaptureTarget {
    enum class Kind { Display, Window, Area };
    struct Rect {
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;
        bool operator==(const Rect&) const = default;
    };
    Kind kind = Kind::Display;
    std::optional<uint32_t> display_id;  // Display: none means the display under the pointer
    uint32_t window_id = 0;              // Window
    Rect area;                           // Area

    static CaptureTarget display() { return {}; }
    static CaptureTarget window(uint32_t id) { return {.kind = Kind::Window, .window_id = id}; }
    static CaptureTarget area_of(Rect r) { return {.kind = Kind::Area, .area = r}; }
    bool operator==(const CaptureTarget&) const = default;
};

struct CaptureOptions {
    std::optional<std::string> microphone_device;  // never read: the default input is used
    CaptureTarget source;
    uint32_t fps = 60;  // 0 counts as 1
    bool hevc = false;
    bool microphone = true;
    bool system_audio = false;  // not read on this platform
    bool trim_start = false;
    // Wayland: the portal's token of the screen chosen before, which spares the person its dialog.
    std::optional<std::string> screen_token;
};

struct StopInfo {
    std::optional<double> sound_offset_secs;  // never set by this engine
    std::filesystem::path folder;
    double duration_secs = 0;
    double trim_start_secs = 0;
    double trim_end_secs = 0;
    uint32_t width = 0;  // the encoded picture, even
    uint32_t height = 0;
    bool compact = false;  // never set by this engine
    // What the take holds of its picture: the frames its length has room for at the asked
    // rate, and how many of them were never recorded (the computer was too busy).
    uint64_t frames = 0;
    uint64_t frames_dropped = 0;
    // When the microphone stopped, seconds from the first frame; the rest of the take is silent.
    std::optional<double> microphone_stopped_secs;
    // On Wayland: the person stopped sharing the screen, which ended the take there.
    bool sharing_ended = false;
    // On Wayland where the desktop hands no pointer positions: the pointer is drawn into the
    // picture, and the take has no pointer of its own.
    bool pointer_drawn = false;
    // The take's ".recording" mark, held until its project is saved: while it is held, listers
    // leave the take alone; one that finds it free knows the recorder is gone.
    std::shared_ptr<const platform::FileLock> in_progress;
};

struct CaptureCommand {
    // `Ended` is the worker's own: a recording that ended on its own (its file could no longer
    // be written) asks to be stopped, named by the number of its start.
    enum class Kind { Start, Stop, Ended };
    Kind kind = Kind::Start;
    std::filesystem::path folder;  // Start
    CaptureOptions options;        // Start
    bool trim_end = false;         // Stop
    uint64_t recording = 0;        // Ended

    static CaptureCommand start(std::filesystem::path folder, CaptureOptions options) {
        return {.kind = Kind::Start, .folder = std::move(folder), .options = std::move(options)};
    }
    static CaptureCommand stop(bool trim_end) { return {.kind = Kind::Stop, .trim_end = trim_end}; }
    static CaptureCommand ended(uint64_t recording) { return {.kind = Kind::Ended, .recording = recording}; }
};

struct CaptureEvent {
    // On Wayland, before the first frame: `ChoosingScreen` when the system's dialog may show,
    // `ScreenChosen` with the token that skips it next time.
    // `MicrophoneStopped`: the microphone stopped while the recording goes on; sent at most once
    // per recording, before its Stopped or Failed.
    enum class Kind { FirstFrame, Stopped, Failed, ChoosingScreen, ScreenChosen, MicrophoneStopped };
    Kind kind = Kind::FirstFrame;
    // Stopped: the take. Failed: the take that a recording which had begun still left (its
    // screen.mov finished as far as it was written, events.json written), if any.
    std::optional<StopInfo> info;
    std::string error;           // Failed
    bool never_started = false;  // Failed: stopped before any frame; nothing of it is left
    std::string token;           // ScreenChosen
    double secs = 0;             // MicrophoneStopped: seconds from the first frame

    static CaptureEvent first_frame() { return {}; }
    static CaptureEvent choosing_screen() { return {.kind = Kind::ChoosingScreen}; }
    static CaptureEvent screen_chosen(std::string token) { return {.kind = Kind::ScreenChosen, .token = std::move(token)}; }
    static CaptureEvent stopped(StopInfo info) { return {.kind = Kind::Stopped, .info = std::move(info)}; }
    static CaptureEvent microphone_stopped(double secs) { return {.kind = Kind::MicrophoneStopped, .secs = secs}; }
    static CaptureEvent failed(std::string error, std::optional<StopInfo> kept = std::nullopt,
                               bool never_started = false) {
        return {.kind = Kind::Failed, .info = std::move(kept), .error = std::move(error), .never_started = never_started};
    }
};

}  // namespace vesperlark::capture
