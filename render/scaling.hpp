#pragma once
// The bilinear scaling shared by the two ways a frame is composed (the rasteriser's pixels and
// yuv420p planes): where each destination pixel samples the source, and the first of the two
// passes (two source rows blended down); and the scaler of the rasteriser's pixels.

#include <cstddef>
#include <cstdint>

#include <vector>

#include "render/compose.hpp"
#include "render/pixels.hpp"
#include "render/scene.hpp"

namespace vesperlark::render {

// Where a destination pixel samples the source along one side, as the rasteriser's bilinear
// filter finds it: the pixel's centre mapped back, half a pixel taken off, in 16.16 fixed
// point. The two source pixels are `first` and the one after it, the second weighing `take`
// of 128 (7 bits, as the rasteriser keeps weights); beyond an edge both taps are the edge
// pixel, which is `first` with a weight of 0 for the next (the padded edge).
struct ScaleTap {
    uint32_t first;
    uint32_t take;
};

ScaleTap scale_tap(uint32_t destination, double scale, double offset, uint32_t size);

// Where the layout's camera puts a source of that size in the output: x' = sx · x + tx,
// y' = sy · y + ty; `drawn` is false when that isn't a finite, growing mapping.
struct SourceMapping {
    double sx, sy, tx, ty;
    bool drawn;
};

SourceMapping source_mapping(const FrameLayout& layout, uint32_t source_width, uint32_t source_height);

// The two source rows of an output row blended, byte by byte, into 16-bit sums (at most
// 255 × 128).
void blend_source_rows(const uint8_t* __restrict top, const uint8_t* __restrict bottom, uint32_t keep, uint32_t take,
                       uint16_t* __restrict out, size_t count);

// The source drawn into the rectangles through x' = sx · x + tx, y' = sy · y + ty, with the
// rasteriser's bilinear filter and padded edges.
void draw_scaled(const PixelBuffer& source, double sx, double sy, double tx, double ty,
                 const std::vector<PixelRect>& rects, PixelBuffer& output);

}  // namespace vesperlark::render
