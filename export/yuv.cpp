#include "export/yuv.hpp"

#include <cstring>

namespace vesperlark::exporting {
namespace {

// BT.709 in fixed point with 16 fraction bits, scaled to TV range (219 and 224 of 255).
constexpr int32_t scale16(double v) { return static_cast<int32_t>(v * 65536.0 + (v < 0 ? -0.5 : 0.5)); }
constexpr int32_t yr = scale16(0.2126 * 219 / 255), yg = scale16(0.7152 * 219 / 255), yb = scale16(0.0722 * 219 / 255);
constexpr int32_t ur = scale16(-0.2126 / 1.8556 * 224 / 255), ug = scale16(-0.7152 / 1.8556 * 224 / 255),
                  ub = scale16(0.5 * 224 / 255);
constexpr int32_t vr = scale16(0.5 * 224 / 255), vg = scale16(-0.7152 / 1.5748 * 224 / 255),
                  vb = scale16(-0.0722 / 1.5748 * 224 / 255);

}  // namespace

void bgra_to_yuv420p(std::span<const uint8_t> bgra, uint32_t width, uint32_t height, std::span<uint8_t> yuv) {
    if (width % 2 || height % 2 || bgra.size() < size_t{width} * height * 4 || yuv.size() < yuv420p_size(width, height))
        return;
    uint8_t* y_plane = yuv.data();
    uint8_t* u_plane = y_plane + size_t{width} * height;
    uint8_t* v_plane = u_plane + size_t{width / 2} * (height / 2);
    const size_t stride = size_t{width} * 4;
    // Plain loops over whole rows, one plane at a time, which the compiler turns into vector code.
    for (uint32_t row = 0; row < height; ++row) {
        const uint8_t* p = bgra.data() + row * stride;
        uint8_t* __restrict y = y_plane + size_t{row} * width;
        for (uint32_t x = 0; x < width; ++x) {
            // One pixel as the rasteriser's native word: A, R, G, B from the highest byte down.
            uint32_t px;
            std::memcpy(&px, p + 4 * size_t{x}, 4);
            const int32_t b = int32_t(px & 0xff), g = int32_t((px >> 8) & 0xff), r = int32_t((px >> 16) & 0xff);
            y[x] = static_cast<uint8_t>((yr * r + yg * g + yb * b + (16 << 16) + (1 << 15)) >> 16);
        }
    }
    const uint32_t half = width / 2;
    for (uint32_t row = 0; row < height; row += 2) {
        const uint8_t* a = bgra.data() + row * stride;
        const uint8_t* b = a + stride;
        uint8_t* __restrict u = u_plane + size_t{row / 2} * half;
        uint8_t* __restrict v = v_plane + size_t{row / 2} * half;
        for (uint32_t x = 0; x < half; ++x) {
            uint32_t q[4];
            std::memcpy(&q[0], a + 8 * size_t{x}, 8);
            std::memcpy(&q[2], b + 8 * size_t{x}, 8);
            // The block's sums; the chroma coefficients take the mean (a quarter) with them.
            int32_t r = 0, g = 0, bl = 0;
            for (uint32_t w : q) {
                bl += int32_t(w & 0xff);
                g += int32_t((w >> 8) & 0xff);
                r += int32_t((w >> 16) & 0xff);
            }
            u[x] = static_cast<uint8_t>((ur * r + ug * g + ub * bl + (512 << 16) + (1 << 17)) >> 18);
            v[x] = static_cast<uint8_t>((vr * r + vg * g + vb * bl + (512 << 16) + (1 << 17)) >> 18);
        }
    }
}

}  // namespace vesperlark::exporting
