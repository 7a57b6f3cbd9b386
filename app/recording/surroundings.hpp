#pragma once
// What the recording parts need of the rest of the window, handed in by the root: the main
// window's show action, the shared library's registration of a new take, the passes over a
// finished recording, the tray's quit action and the take's limits. Tests hand in short limits
// through the same fields.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "base/channel.hpp"
#include "base/result.hpp"
#include "capture/commands.hpp"

namespace vesperlark::recording {

// What the area picker sends: the chosen rectangle in logical pixels, or none when cancelled.
using Area = capture::CaptureTarget::Rect;
using AreaMessage = std::optional<Area>;

struct Limits {
    double longest_secs = 7200;               // whole seconds of a take
    uint64_t largest_bytes = 20'000'000'000;  // bytes of screen.mov
};

struct Surroundings {
    // Makes the main window visible, brings it to the front and gives it the focus.
    std::function<void()> show_main_window;
    std::function<bool()> main_window_visible;
    // Makes the take an item of the shared media library (status recording); failures are its own.
    std::function<void(const std::filesystem::path& take_folder)> register_take;
    // Brings the take's library item in line with its folder: a folder that is gone loses it.
    std::function<void(const std::filesystem::path& take_folder)> refresh_take;
    // Ends the application (the tray's quit item).
    std::function<void()> quit;
    // The passes over a finished recording that the capture engine may ask for.
    std::function<base::Result<void>(const std::filesystem::path& recording, const std::filesystem::path& sound,
                                     double offset)>
        mix_system_sound;
    std::function<base::Result<void>(const std::filesystem::path& recording)> compact_recording;
    // Opens the area picker; the real one when absent.
    std::function<void(base::Sender<AreaMessage>)> open_area_picker;
    Limits limits;
};

}  // namespace vesperlark::recording
