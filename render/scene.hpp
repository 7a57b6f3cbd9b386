#pragma once
// The geometry of every output frame: from a take's project and pointer events, where the
// recording sits in the output frame, what part of it the camera shows, where the enlarged
// pointer and the click ring are drawn, and the drop shadow. Times are recording seconds;
// pointer positions and camera rectangles are fractions of the recorded picture; layout
// positions and sizes are output pixels.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/cursor.hpp"
#include "core/project.hpp"

namespace vesperlark::render {

struct Box {
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
    bool operator==(const Box&) const = default;
};

struct Shadow {
    float dy = 0;     // vertical offset, pixels
    float sigma = 0;  // blur size, pixels
    float alpha = 0;  // darkness
    bool operator==(const Shadow&) const = default;
};

struct CursorMark {
    float x = 0;  // where the arrow's origin is placed
    float y = 0;
    float height = 0;
    float opacity = 0;
    bool operator==(const CursorMark&) const = default;
};

struct Ripple {
    float x = 0;
    float y = 0;
    float radius = 0;
    float opacity = 0;
    bool operator==(const Ripple&) const = default;
};

// The layout of one output frame.
struct FrameLayout {
    std::optional<Shadow> shadow;
    std::optional<CursorMark> cursor;
    std::optional<Ripple> ripple;
    uint32_t width = 0;
    uint32_t height = 0;
    Box content;  // output pixels, not rounded
    Box camera;   // fractions of the recording; w == h
    float radius = 0;
    bool operator==(const FrameLayout&) const = default;
};

// The output frame's size for a target length of its longer side.
std::pair<uint32_t, uint32_t> output_size(const core::Project& project, uint32_t size);

}  // namespace vesperlark::render
