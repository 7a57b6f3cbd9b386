#pragma once
// The full-display area picker: a window of its own, without a frame, transparent and above
// the others, covering the display under the pointer with a crosshair overlay. The person drags
// a rectangle or presses Escape; the picker sends one message on the area channel (the area,
// or none) and closes itself. Everything runs on the UI thread.

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/recording/surroundings.hpp"
#include "base/channel.hpp"
#include "platform/display.hpp"
#include "ui/element.hpp"

namespace vesperlark::recording {

// Where the picker window goes and how large it is, in logical pixels.
struct PickerPlace {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PickerPlace&) const = default;
};

// The display that holds the pointer (its rectangle divided by its scale, DPI / 96), else the
// primary display, else 1440 x 900 at the origin.
PickerPlace picker_place(const std::optional<std::pair<double, double>>& pointer,
                         const std::vector<platform::DisplayInfo>& displays);

// What the picker's handlers need of their window.
struct PickerWindow {
    // The client area's top-left corner in screen pixels divided by the window's scale factor.
    std::function<std::pair<double, double>()> client_origin;
    std::function<void()> close;
    std::function<void()> focus;  // to the front, with the keyboard focus
};

struct AreaPickerProps {
    base::Sender<AreaMessage> sender;
    std::shared_ptr<PickerWindow> window;
    bool operator==(const AreaPickerProps& other) const { return window == other.window; }
};

ui::Element AreaPicker(const AreaPickerProps& props);

// Opens the picker window on the display under the pointer and returns at once.
void open_area_picker(base::Sender<AreaMessage> sender);

// The smallest selection sent, in logical pixels each way.
inline constexpr double smallest_area_side = 16;

}  // namespace vesperlark::recording
