#pragma once
// Hidden areas, applied to the decoded recording frame before it is composed: a solid box, or a
// coarse smear of block averages that hides text.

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

}  // namespace vesperlark::render
