#include "export/yuv.hpp"

namespace vesperlark::exporting {
namespace {

// BT.709 in fixed point with 16 fraction bits, scaled to TV range (219 and 224 of 255).
constexpr int32_t scale16(double v) { return static_cast<int32_t>(v * 65536.0 + (v < 0 ? -0.5 : 0.5)); }
constexpr int32_t yr = scale16(0.2126 * 219 / 255), yg = scale16(0.7152 * 219 / 255), yb = scale16(0.0722 * 219 / 255);
constexpr int32_t ur = scale16(-0.2126 / 1.8556 * 224 / 255), ug = scale16(-0.7152 / 1.8556 * 224 / 255),
                  ub = scale16(0.5 * 224 / 255);
constexpr int32_t vr = scale16(0.5 * 224 / 255), vg = scale16(-0.7152 / 1.5748 * 224 / 255),
                  vb = scale16(-0.0722 / 1.5748 * 224 / 255);

inline uint8_t luma(const uint8_t* p) {
    return static_cast<uint8_t>((yr * p[2] + yg * p[1] + yb * p[0] + (16 << 16) + (1 << 15)) >> 16);
}

}  // namespace

void bgra_to_yuv420p(std::span<const uint8_t> bgra, uint32_t width, uint32_t height, std::span<uint8_t> yuv) {
    if (width % 2 || height % 2 || bgra.size() < size_t{width} * height * 4 || yuv.size() < yuv420p_size(width, height))
        return;
    uint8_t* y_plane = yuv.data();
    uint8_t* u_plane = y_plane + size_t{width} * height;
    uint8_t* v_plane = u_plane + size_t{width / 2} * (height / 2);
    const size_t stride = size_t{width} * 4;
    for (uint32_t row = 0; row < height; row += 2) {
        const uint8_t* top = bgra.data() + row * stride;
        const uint8_t* bottom = top + stride;
        uint8_t* y_top = y_plane + size_t{row} * width;
        uint8_t* y_bottom = y_top + width;
        uint8_t* u = u_plane + size_t{row / 2} * (width / 2);
        uint8_t* v = v_plane + size_t{row / 2} * (width / 2);
        for (uint32_t x = 0; x < width; x += 2) {
            const uint8_t* a = top + size_t{x} * 4;
            const uint8_t* b = bottom + size_t{x} * 4;
            y_top[x] = luma(a);
            y_top[x + 1] = luma(a + 4);
            y_bottom[x] = luma(b);
            y_bottom[x + 1] = luma(b + 4);
            // The block's sums; the chroma coefficients take the mean (a quarter) with them.
            const int32_t r = a[2] + a[6] + b[2] + b[6];
            const int32_t g = a[1] + a[5] + b[1] + b[5];
            const int32_t bl = a[0] + a[4] + b[0] + b[4];
            u[x / 2] = static_cast<uint8_t>((ur * r + ug * g + ub * bl + (512 << 16) + (1 << 17)) >> 18);
            v[x / 2] = static_cast<uint8_t>((vr * r + vg * g + vb * bl + (512 << 16) + (1 << 17)) >> 18);
        }
    }
}

}  // namespace vesperlark::exporting
