#pragma once
// Hidden areas, applied to the decoded recording frame before it is composed: a solid box, or a
// coarse smear of block averages that hides text.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/zoom.hpp"

namespace vesperlark::render {

// Covers, in list order, every hidden area whose time range widened by 0.2 s on both sides
// holds t. The frame is premultiplied pixels in this module's byte order (render/pixels.hpp);
// a frame whose byte count is not width × 4 × height is left untouched.
void apply_masks(std::span<uint8_t> frame, uint32_t width, uint32_t height, const std::vector<core::Mask>& masks,
                 double t);

// The same on a yuv420p frame (the Y plane, then U, then V; width and height even): the solid
// box in `fill`'s Y, U and V, the smear on each plane; a frame whose byte count is not
// width × height × 3 / 2 is left untouched.
void apply_masks_yuv420p(std::span<uint8_t> frame, uint32_t width, uint32_t height,
                         const std::vector<core::Mask>& masks, double t, std::array<uint8_t, 3> fill);

}  // namespace vesperlark::render
