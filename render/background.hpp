#pragma once
// What lies behind the content box, the same in every frame of an export: the style's colour,
// gradient or picture, with the box's drop shadow darkened into it; and the colour texts and the
// blur it is drawn with.
//
// Pixel buffers are premultiplied, in Cairo's byte order (render/pixels.hpp).

#include <cstdint>
#include <optional>
#include <span>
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

// The background at the output size, and, when there is a shadow, the content box (`box` with
// corners of `radius`) moved down by its dy, blurred by three box-blur passes each way of about
// its sigma and darkened into it by its alpha. `picture` is the decoded background picture, when
// the style has one and it was loaded; without it a picture background is "#18181b". None when
// the rasteriser can't draw at that size.
std::optional<PixelBuffer> draw_background(const core::Background& background, const Rect& box, double radius,
                                           const std::optional<Shadow>& shadow, uint32_t width, uint32_t height,
                                           const PixelBuffer* picture);

// Reads "#rrggbb" or "#rgb" (any number of leading '#'); anything else is opaque black.
Colour parse_hex_colour(std::string_view text);

// One pass of a box blur of width 2 × radius + 1 along each row (horizontal) or each column of a
// plane of floats; positions beyond the ends take the nearest end value. Its cost does not
// depend on the radius.
void box_blur_pass(std::span<const float> source, std::span<float> target, uint32_t width, uint32_t height,
                   uint32_t radius, bool horizontal);

}  // namespace vesperlark::render
