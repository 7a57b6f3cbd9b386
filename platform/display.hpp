#pragma once
// The displays of the desktop and their rectangles, in physical pixels of the virtual screen.

#include <cstdint>
#include <vector>

#include "base/result.hpp"

namespace platform {

struct DisplayRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;   // exclusive
    int32_t bottom = 0;  // exclusive
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    bool contains(int32_t x, int32_t y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const DisplayRect&) const = default;
};

// The rectangle of the display that holds the point, of the primary display when none does
// (the first one when no display is marked primary). Fails when no display can be read.
base::Result<DisplayRect> display_rect_at(int32_t x, int32_t y);

// One display as the window system lays windows out on it.
struct DisplayInfo {
    DisplayRect rect;  // physical pixels of the virtual screen
    double dpi = 96;   // 96 times the scale that windows are drawn at on it
    bool primary = false;
};

// The displays in the X server's order, the same monitors that are recorded (RandR's, also
// those set by hand), at the DPI of GTK's window scale; empty when the display can't be read.
std::vector<DisplayInfo> list_displays();

}  // namespace platform
