#pragma once
// Screen and rasteriser pixels (8-bit B, G, R, A in memory, opaque, full-range sRGB) to the
// H.264 encoder's picture: BT.709 matrix, TV range (219 and 224 steps), 4:2:0 with each chroma
// sample the mean of its 2 × 2 block. One kernel for the recorder's live picture and the
// export's frames, so a recording and its export show the same colours.

#include <cstddef>
#include <cstdint>
#include <bit>
#include <cstring>

namespace vesperlark::pixels {

// BT.709 in fixed point with 16 fraction bits, scaled to TV range.
constexpr int32_t scale16(double v) { return static_cast<int32_t>(v * 65536.0 + (v < 0 ? -0.5 : 0.5)); }
inline constexpr int32_t yr = scale16(0.2126 * 219 / 255), yg = scale16(0.7152 * 219 / 255),
                         yb = scale16(0.0722 * 219 / 255);
inline constexpr int32_t ur = scale16(-0.2126 / 1.8556 * 224 / 255), ug = scale16(-0.7152 / 1.8556 * 224 / 255),
                         ub = scale16(0.5 * 224 / 255);
inline constexpr int32_t vr = scale16(0.5 * 224 / 255), vg = scale16(-0.7152 / 1.5748 * 224 / 255),
                         vb = scale16(-0.0722 / 1.5748 * 224 / 255);

// One pixel as a little-endian word: B in the lowest byte, then G, R, A.
inline uint32_t pixel_at(const uint8_t* p, size_t x) {
    uint32_t px;
    std::memcpy(&px, p + 4 * x, 4);
    if constexpr (std::endian::native == std::endian::big) px = __builtin_bswap32(px);
    return px;
}

// One row's luma. Inline, so that each build of the kernel that calls it vectorises it.
inline void luma_row(const uint8_t* __restrict p, uint8_t* __restrict y, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x) {
        const uint32_t px = pixel_at(p, x);
        const int32_t b = int32_t(px & 0xff), g = int32_t((px >> 8) & 0xff), r = int32_t((px >> 16) & 0xff);
        y[x] = static_cast<uint8_t>((yr * r + yg * g + yb * b + (16 << 16) + (1 << 15)) >> 16);
    }
}

// The chroma of a row pair `a` and `b`: `half` blocks of 2 × 2.
inline void chroma_row(const uint8_t* __restrict a, const uint8_t* __restrict b, uint8_t* __restrict u,
                       uint8_t* __restrict v, uint32_t half) {
    for (uint32_t x = 0; x < half; ++x) {
        const uint32_t p0 = pixel_at(a, 2 * size_t{x}), p1 = pixel_at(a, 2 * size_t{x} + 1);
        const uint32_t p2 = pixel_at(b, 2 * size_t{x}), p3 = pixel_at(b, 2 * size_t{x} + 1);
        // The block's sums; the chroma coefficients take the mean (a quarter) with them.
        const int32_t bl = int32_t((p0 & 0xff) + (p1 & 0xff) + (p2 & 0xff) + (p3 & 0xff));
        const int32_t g = int32_t(((p0 >> 8) & 0xff) + ((p1 >> 8) & 0xff) + ((p2 >> 8) & 0xff) + ((p3 >> 8) & 0xff));
        const int32_t r =
            int32_t(((p0 >> 16) & 0xff) + ((p1 >> 16) & 0xff) + ((p2 >> 16) & 0xff) + ((p3 >> 16) & 0xff));
        u[x] = static_cast<uint8_t>((ur * r + ug * g + ub * bl + (512 << 16) + (1 << 17)) >> 18);
        v[x] = static_cast<uint8_t>((vr * r + vg * g + vb * bl + (512 << 16) + (1 << 17)) >> 18);
    }
}

// Where the converted picture goes: three planes, each with its own row length in bytes.
struct Planes {
    uint8_t* y;
    size_t y_stride;
    uint8_t* u;
    size_t u_stride;
    uint8_t* v;
    size_t v_stride;
};

// Rows [first, last) of a picture `width` pixels wide whose rows lie `stride` bytes apart;
// width, first and last even. Row pairs one after the other, luma then chroma while both rows
// are still in the nearest cache, so the picture is read from memory once.
void bgra_to_i420(const uint8_t* bgra, size_t stride, uint32_t width, uint32_t first, uint32_t last,
                  const Planes& out);

}  // namespace vesperlark::pixels
