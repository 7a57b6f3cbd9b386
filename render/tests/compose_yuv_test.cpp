#include "render/compose_yuv.hpp"

#include <gtest/gtest.h>

#include <random>

#include "render/scaling.hpp"

namespace vesperlark::render {
namespace {

// The planes inside the box, by the scaling's definition: two source rows blended with 7-bit
// weights, then two neighbouring sums, truncated. The composition runs it in vector registers
// and in groups of columns (their loads taken apart by shuffles), with a plain loop for the
// columns where a group's sums lie too far apart; every road must give these bytes.
TEST(ComposeYuv, PlanesInsideTheBoxAreTheBilinearDefinition) {
    const uint32_t w = 320, h = 180;
    core::Style style;
    style.shadow = false;
    std::mt19937 random(21);
    struct Case {
        uint32_t sw, sh;  // the source's size
        Rect camera;
    };
    // Scales across: 320/1000 (groups too wide), 320/400, 320/240 shown whole and 2× of its half.
    for (const Case c : {Case{1000, 562, {0, 0, 1, 1}}, Case{400, 224, {0, 0, 1, 1}}, Case{240, 136, {0, 0, 1, 1}},
                         Case{240, 136, {0.25f, 0.2f, 0.5f, 0.5f}}}) {
        FrameLayout layout;
        layout.width = w;
        layout.height = h;
        layout.content = {10, 6, 300, 168};
        layout.camera = c.camera;
        const PreparedFrame prepared = *prepare_frame_for(style, layout, w, h, nullptr);
        std::vector<uint8_t> background(size_t{w} * h * 3 / 2, 90);
        std::vector<uint8_t> source(size_t{c.sw} * c.sh * 3 / 2);
        for (uint8_t& b : source) b = uint8_t(random());
        std::vector<uint8_t> out(background.size());
        compose_frame_yuv420p(prepared, background, layout, source, c.sw, c.sh, out);

        const double sw = c.sw, sh = c.sh;
        const double sx = layout.content.w / (layout.camera.w * sw), sy = layout.content.h / (layout.camera.h * sh);
        const double tx = layout.content.x - layout.camera.x * sw * sx;
        const double ty = layout.content.y - layout.camera.y * sh * sy;
        struct Plane {
            size_t at, source_at;
            uint32_t width, height, source_width, source_height;
            double tx, ty;
            uint32_t left, top, right, bottom;  // fully inside the box
        };
        const size_t luma = size_t{w} * h, source_luma = size_t{c.sw} * c.sh;
        const Plane planes[] = {
            {0, 0, w, h, c.sw, c.sh, tx, ty, 10, 6, 310, 174},
            {luma, source_luma, w / 2, h / 2, c.sw / 2, c.sh / 2, tx / 2, ty / 2, 5, 3, 155, 87},
            {luma * 5 / 4, source_luma * 5 / 4, w / 2, h / 2, c.sw / 2, c.sh / 2, tx / 2, ty / 2, 5, 3, 155, 87},
        };
        for (const Plane& p : planes)
            for (uint32_t y = p.top; y < p.bottom; ++y) {
                const ScaleTap down = scale_tap(y, sy, p.ty, p.source_height);
                const uint8_t* top = source.data() + p.source_at + size_t{down.first} * p.source_width;
                const uint8_t* bottom = down.take > 0 ? top + p.source_width : top;
                for (uint32_t x = p.left; x < p.right; ++x) {
                    const ScaleTap across = scale_tap(x, sx, p.tx, p.source_width);
                    auto sum = [&](uint32_t i) { return top[i] * (128 - down.take) + bottom[i] * down.take; };
                    const uint32_t second = std::min(across.first + 1, p.source_width - 1);
                    const uint32_t v = (sum(across.first) * (128 - across.take) + sum(second) * across.take) >> 14;
                    ASSERT_EQ(out[p.at + size_t{y} * p.width + x], v)
                        << "plane at " << p.at << ", " << x << "," << y << " from " << c.sw << "x" << c.sh;
                }
            }
    }
}

}  // namespace
}  // namespace vesperlark::render
