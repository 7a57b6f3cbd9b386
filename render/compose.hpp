#pragma once
// Drawing the exported pictures. Once per export, prepare_frame draws what is the same in every
// frame: the background with the content box's drop shadow darkened into it, the coverage
// mask of the rounded content box, and the pointer arrow. Then compose_frame draws each
// output frame from those, the decoded recording frame and the frame's layout.
//
// Pixel buffers are premultiplied, in Cairo's byte order (render/pixels.hpp).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "core/project.hpp"
#include "render/pixels.hpp"
#include "render/scene.hpp"

namespace vesperlark::render {

// An RGBA colour of four 0..1 numbers.
struct Colour {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 1;
    bool operator==(const Colour&) const = default;
};

// "#18181b": under a background picture, and the fill of a solid hidden area.
inline constexpr Colour kDarkFill{24.0f / 255, 24.0f / 255, 27.0f / 255, 1};

struct PreparedFrame {
    PixelBuffer background;     // the output size: the background, the shadow darkened into it
    CoverageMask content_mask;  // the output size: the rounded content box, anti-aliased
    Path arrow;                 // the pointer arrow in its own units
};

// What prepare_frame needs of a scene: its style and the layout at time 0.
base::Result<PreparedFrame> prepare_frame_for(const core::Style& style, const FrameLayout& first, uint32_t width,
                                              uint32_t height, const PixelBuffer* picture);

// Draws one output frame: the prepared background, the source frame through the layout's camera
// into the rounded box, then the click ring and the pointer. Overwrites the output completely;
// never fails (a ring or pointer that can't be drawn is left out).
void compose_frame(const PreparedFrame& prepared, const FrameLayout& layout, const PixelBuffer& source,
                   PixelBuffer& output);

// Reads "#rrggbb" or "#rgb" (any number of leading '#'); anything else is opaque black.
Colour parse_hex_colour(std::string_view text);

// The arrow as the path text of a vector drawing.
std::string cursor_arrow_svg_path();

// One pass of a box blur of width 2 × radius + 1 along each row (horizontal) or each column of a
// plane of floats; positions beyond the ends take the nearest end value. Its cost does not
// depend on the radius.
void box_blur_pass(std::span<const float> source, std::span<float> target, uint32_t width, uint32_t height,
                   uint32_t radius, bool horizontal);

}  // namespace vesperlark::render
