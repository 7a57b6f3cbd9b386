#pragma once
// An output frame composed in yuv420p (the Y plane, then U, then V; TV range), straight from a
// decoded yuv420p frame, for an encoder that reads that format: the frame is the one
// compose_frame draws, but each plane is scaled on its own (the chroma at half size), so neither
// the recording nor the result goes through the rasteriser's pixels. The click ring and the
// pointer are drawn by the rasteriser on a small patch and laid over the planes.

#include <cstdint>
#include <span>

#include "render/compose.hpp"
#include "render/scene.hpp"

namespace vesperlark::render {

// `background` is the prepared background converted to yuv420p (of its size, even on both
// sides); `source` a yuv420p frame of source_width × source_height (both even) in the same
// matrix; `output` takes the frame. Any size that doesn't match gives a black frame. Several
// threads may compose at once from one prepared frame and one background.
void compose_frame_yuv420p(const PreparedFrame& prepared, std::span<const uint8_t> background,
                           const FrameLayout& layout, std::span<const uint8_t> source, uint32_t source_width,
                           uint32_t source_height, std::span<uint8_t> output);

// Lays the patch's premultiplied pixels over a yuv420p frame of that size: each pixel keeps
// 1 − alpha of what lies under it and adds its own grey (the ring and the pointer are black
// and white only, so the chroma only fades towards grey, by each 2 × 2 block's mean alpha).
void lay_marks_over(const MarksPatch& patch, std::span<uint8_t> frame, uint32_t width, uint32_t height);

}  // namespace vesperlark::render
