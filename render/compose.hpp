#pragma once
// Drawing the exported pictures. Once per export, prepare_frame draws what is the same in every
// frame: the background with the content box's drop shadow darkened into it (background.hpp),
// the coverage mask of the rounded content box, and the pointer arrow. Then compose_frame draws
// each output frame from those, the decoded recording frame and the frame's layout.
//
// Pixel buffers are premultiplied, in Cairo's byte order (render/pixels.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "core/project.hpp"
#include "render/background.hpp"
#include "render/pixels.hpp"
#include "render/scene.hpp"

namespace vesperlark::render {

// Whole-pixel rectangle, right and bottom exclusive.
struct PixelRect {
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t right = 0;
    uint32_t bottom = 0;
    bool operator==(const PixelRect&) const = default;
};

// Where the content mask covers a row: fully from `full_left` to `full_right` (empty when
// equal), partly or fully from `any_left` to `any_right`.
struct MaskRow {
    uint32_t any_left = 0;
    uint32_t any_right = 0;
    uint32_t full_left = 0;
    uint32_t full_right = 0;
};

// The content mask taken apart once, so that each frame draws the recording straight into
// the fully covered inside and blends it through the mask only along the rim.
struct MaskLayout {
    std::vector<MaskRow> rows;
    std::vector<PixelRect> inside;  // fully covered
    std::vector<PixelRect> rim;     // partly covered (and nothing else within the mask's extent)
};

MaskLayout mask_layout(const CoverageMask& mask);

struct PreparedFrame {
    PixelBuffer background;     // the output size: the background, the shadow darkened into it
    CoverageMask content_mask;  // the output size: the rounded content box, anti-aliased
    Path arrow;                 // the pointer arrow in its own units
    MaskLayout mask_layout;     // derived from content_mask
};

// Draws, once per export, everything that is the same in every frame of the scene at that
// output size. `picture` is the decoded background picture, when the style has one and it was
// loaded. Fails with "The recording has no size", "The video size is not one a frame can be
// drawn at" or "The cursor could not be drawn".
base::Result<PreparedFrame> prepare_frame(const Scene& scene, uint32_t width, uint32_t height,
                                          const PixelBuffer* picture);

// What prepare_frame needs of a scene: its style and the layout at time 0.
base::Result<PreparedFrame> prepare_frame_for(const core::Style& style, const FrameLayout& first, uint32_t width,
                                              uint32_t height, const PixelBuffer* picture);

// Draws one output frame: the prepared background, the source frame through the layout's camera
// into the rounded box, then the click ring and the pointer. Overwrites the output completely;
// never fails (a ring or pointer that can't be drawn is left out).
// The source is a decoded video frame and so opaque: where the box covers a pixel fully, the
// frame's pixel takes the background's place (what blending an opaque pixel over it gives)
// without the background being copied there first.
// Several threads may compose at once from one prepared frame, each with its own source and
// output.
void compose_frame(const PreparedFrame& prepared, const FrameLayout& layout, const PixelBuffer& source,
                   PixelBuffer& output);

// The click ring and the pointer of a frame drawn on their own, on a transparent patch of an
// output of that size: its premultiplied pixels say what each adds and how much of what lies
// under it stays. Its corner and size are even. None when the frame shows neither.
struct MarksPatch {
    PixelBuffer pixels;
    uint32_t left = 0;
    uint32_t top = 0;
};
std::optional<MarksPatch> draw_marks_patch(const PreparedFrame& prepared, const FrameLayout& layout, uint32_t width,
                                           uint32_t height);

// The arrow as the path text of a vector drawing.
std::string cursor_arrow_svg_path();

}  // namespace vesperlark::render
