/*
 * Converts pictures between BGRA pixels and yuv420p, which is a full luma plane followed by a U
 * and a V plane of half the width and height, and turns BT.601 planes into BT.709 ones in place.
 * The factors are worked out at compile time as integers with 16 fraction bits, so a pixel costs
 * multiplications, additions and a shift. The picture conversions first check that width and
 * height are even and that the buffers are large enough; the row loops rely on that and check
 * nothing themselves.
 */
#include "export/yuv.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/cpu_dispatch.hpp"
#include "base/invariant.hpp"
#include "pixels/bt709.hpp"

namespace vesperlark::exporting {
namespace {

using pixels::scale16;

// From TV range to RGB, 16 fraction bits: (Y − 16) × 255/219, chroma × 255/224.
constexpr int32_t ry = scale16(255.0 / 219);
// What one step of chroma adds to a colour: rv is V's part in red, bu is U's in blue. gu and gv
// are kept positive and subtracted from green. For BT.601 they are about 1.596, 2.017, 0.392 and
// 0.813 before scaling.
struct ToRgb {
    int32_t rv, gu, gv, bu;
};
// The three luma weights add up to 1, so green's follows from the other two.
constexpr ToRgb to_rgb(double kr, double kb) {
    const double kg = 1 - kr - kb;
    return {scale16(2 * (1 - kr) * 255 / 224), scale16(2 * (1 - kb) * kb / kg * 255 / 224),
            scale16(2 * (1 - kr) * kr / kg * 255 / 224), scale16(2 * (1 - kb) * 255 / 224)};
}
constexpr ToRgb from_601 = to_rgb(0.299, 0.114), from_709 = to_rgb(0.2126, 0.0722);

// BT.601 chroma to BT.709 luma and chroma, per unit of Cb and Cr: the way to red, green and
// blue and back in one step (luma takes nothing from luma but itself, as both keep grey grey).
struct From601 {
    int32_t y_cb, y_cr, u_cb, u_cr, v_cb, v_cr;
};
constexpr From601 from_601_to_709() {
    const double kr = 0.299, kb = 0.114, kg = 1 - kr - kb;
    const double rv = 2 * (1 - kr) * 255 / 224, gu = 2 * (1 - kb) * kb / kg * 255 / 224,
                 gv = 2 * (1 - kr) * kr / kg * 255 / 224, bu = 2 * (1 - kb) * 255 / 224;
    // BT.709's luma weights, shrunk from the 255 steps of RGB to the 219 of TV-range luma. In the
    // chroma lines below, 1.8556 is 2 × (1 − 0.0722) and 1.5748 is 2 × (1 − 0.2126), with 224
    // steps for chroma.
    const double lr = 0.2126 * 219 / 255, lg = 0.7152 * 219 / 255, lb = 0.0722 * 219 / 255;
    const double cur = -0.2126 / 1.8556 * 224 / 255, cug = -0.7152 / 1.8556 * 224 / 255, cub = 0.5 * 224 / 255;
    const double cvr = 0.5 * 224 / 255, cvg = -0.7152 / 1.5748 * 224 / 255, cvb = -0.0722 / 1.5748 * 224 / 255;
    // Each factor sums the paths through red, green and blue. Green's terms carry a minus because
    // gu and gv are stored as positive amounts to take away. One step of Cr, for example, moves
    // luma by about 0.183 × 1.596 − 0.614 × 0.813 = −0.208.
    return {scale16(-lg * gu + lb * bu),   scale16(lr * rv - lg * gv),   scale16(-cug * gu + cub * bu),
            scale16(cur * rv - cug * gv), scale16(-cvg * gu + cvb * bu), scale16(cvr * rv - cvg * gv)};
}
constexpr From601 to_709 = from_601_to_709();

}  // namespace

using pixels::chroma_row;
using pixels::luma_row;

void bgra_to_yuv420p(std::span<const uint8_t> bgra, uint32_t width, uint32_t height, std::span<uint8_t> yuv) {
    base::expect(width % 2 == 0 && height % 2 == 0, "the picture's width and height are even");
    base::expect(bgra.size() >= size_t{width} * height * 4, "the pixels hold the whole picture");
    base::expect(yuv.size() >= yuv420p_size(width, height), "the planes hold the whole picture");
    // The planes lie end to end without padding: a 4 × 2 picture has 8 luma bytes, U at offset 8
    // and V at 10, 12 bytes in all.
    uint8_t* y_plane = yuv.data();
    uint8_t* u_plane = y_plane + size_t{width} * height;
    uint8_t* v_plane = u_plane + size_t{width / 2} * (height / 2);
    pixels::bgra_to_i420(bgra.data(), size_t{width} * 4, width, 0, height,
                         {y_plane, width, u_plane, width / 2, v_plane, width / 2});
}

// Each 2 × 2 block's bytes depend on its four pixels only, so the blocks at either end of a
// row pair whose pixels are the known picture's take the known conversion's bytes, and the
// run between them is converted in one go; comparing costs a small part of converting.
VESPERLARK_KERNEL void bgra_to_yuv420p_over(std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
                                             std::span<uint8_t> yuv, std::span<const uint8_t> known_bgra,
                                             std::span<const uint8_t> known_yuv) {
    // The known planes must be the known pixels' conversion by this same arithmetic. That isn't
    // checked, and other planes would show as seams where copied and converted blocks meet.
    const size_t pixels = size_t{width} * height;
    base::expect(width % 2 == 0 && height % 2 == 0, "the picture's width and height are even");
    base::expect(bgra.size() >= pixels * 4 && known_bgra.size() >= pixels * 4, "the pixels hold the whole picture");
    base::expect(yuv.size() >= yuv420p_size(width, height) && known_yuv.size() >= yuv420p_size(width, height),
                 "the planes hold the whole picture");
    // Even steps over an even width keep both ends of the differing run on block borders, which
    // the halved chroma offsets below need.
    constexpr uint32_t run = 32;  // pixels of a row compared at once (even)
    const uint32_t half = width / 2;
    const size_t stride = size_t{width} * 4;
    const size_t u_at = pixels, v_at = pixels + size_t{half} * (height / 2);
    for (uint32_t row = 0; row < height; row += 2) {
        const uint8_t* a = bgra.data() + row * stride;
        const uint8_t* b = a + stride;
        const uint8_t* known_a = known_bgra.data() + row * stride;
        const uint8_t* known_b = known_a + stride;
        auto same = [&](uint32_t x, uint32_t n) {
            return std::memcmp(a + size_t{x} * 4, known_a + size_t{x} * 4, size_t{n} * 4) == 0 &&
                   std::memcmp(b + size_t{x} * 4, known_b + size_t{x} * 4, size_t{n} * 4) == 0;
        };
        // [left, right) holds every block that differs, at the comparison's steps.
        uint32_t left = 0;
        while (left < width && same(left, std::min(run, width - left))) left += std::min(run, width - left);
        // Stops at left, so a row pair that is wholly the same is copied in one piece. With a
        // width of 100 and one changed pixel at 40, left stops at 32 and right goes from 100 to
        // 68, where the step from 36 to 67 differs; pixels 32 to 67 are converted.
        uint32_t right = width;
        while (right > left) {
            const uint32_t n = std::min(run, right - left);
            if (!same(right - n, n)) break;
            right -= n;
        }
        const size_t y0 = size_t{row} * width, y1 = y0 + width, c = size_t{row / 2} * half;
        // Copies a pixel range of both luma rows and half as many bytes from each chroma plane. An
        // empty range does nothing; the planes must not overlap the known ones.
        auto copy = [&](uint32_t from, uint32_t to) {
            if (to <= from) return;
            std::memcpy(yuv.data() + y0 + from, known_yuv.data() + y0 + from, to - from);
            std::memcpy(yuv.data() + y1 + from, known_yuv.data() + y1 + from, to - from);
            std::memcpy(yuv.data() + u_at + c + from / 2, known_yuv.data() + u_at + c + from / 2, (to - from) / 2);
            std::memcpy(yuv.data() + v_at + c + from / 2, known_yuv.data() + v_at + c + from / 2, (to - from) / 2);
        };
        copy(0, left);
        if (right > left) {
            luma_row(a + size_t{left} * 4, yuv.data() + y0 + left, right - left);
            luma_row(b + size_t{left} * 4, yuv.data() + y1 + left, right - left);
            chroma_row(a + size_t{left} * 4, b + size_t{left} * 4, yuv.data() + u_at + c + left / 2,
                       yuv.data() + v_at + c + left / 2, (right - left) / 2);
        }
        copy(right, width);
    }
}

namespace {

// Gives 32 unsigned bits, so that the caller can shift the byte into its place in the pixel.
inline uint32_t clamp_byte(int32_t v) { return v < 0 ? 0u : v > 255 ? 255u : uint32_t(v); }

inline uint32_t bgra_pixel(int32_t luma, int32_t red, int32_t green, int32_t blue) {
    // Half a unit is added so that the later shift rounds to the nearest value. Luma 16 becomes 0
    // and 235 becomes 255; luma below 16 goes negative and is clamped to 0 unless chroma lifts it.
    const int32_t y = (luma - 16) * ry + (1 << 15);
    // Blue takes the lowest byte and opaque alpha the highest, which in little-endian memory is
    // the order B, G, R, A.
    return clamp_byte((y + blue) >> 16) | clamp_byte((y + green) >> 16) << 8 | clamp_byte((y + red) >> 16) << 16 |
           0xff000000u;
}

inline void bgra_row(const uint8_t* __restrict y, const uint8_t* __restrict u, const uint8_t* __restrict v,
                     uint8_t* __restrict out, uint32_t half, const ToRgb m) {
    for (uint32_t x = 0; x < half; ++x) {
        // 128 is the chroma of grey, so grey pixels get no colour part. Two neighbours share one
        // chroma pair, and its three parts are worked out once for both.
        const int32_t cu = int32_t(u[x]) - 128, cv = int32_t(v[x]) - 128;
        const int32_t red = m.rv * cv, green = -m.gu * cu - m.gv * cv, blue = m.bu * cu;
        const uint32_t p0 = bgra_pixel(y[2 * size_t{x}], red, green, blue);
        const uint32_t p1 = bgra_pixel(y[2 * size_t{x} + 1], red, green, blue);
        std::memcpy(out + 8 * size_t{x}, &p0, 4);
        std::memcpy(out + 8 * size_t{x} + 4, &p1, 4);
    }
}

}  // namespace

VESPERLARK_KERNEL void yuv420p_to_bgra(std::span<const uint8_t> yuv, uint32_t width, uint32_t height,
                                        std::span<uint8_t> bgra, DecodedMatrix matrix) {
    base::expect(width % 2 == 0 && height % 2 == 0, "the picture's width and height are even");
    base::expect(yuv.size() >= yuv420p_size(width, height), "the planes hold the whole picture");
    base::expect(bgra.size() >= size_t{width} * height * 4, "the pixels hold the whole picture");
    const ToRgb m = matrix == DecodedMatrix::Bt709 ? from_709 : from_601;
    const uint8_t* y_plane = yuv.data();
    const uint8_t* u_plane = y_plane + size_t{width} * height;
    const uint8_t* v_plane = u_plane + size_t{width / 2} * (height / 2);
    const uint32_t half = width / 2;
    // Rows 0 and 1 read chroma row 0, rows 2 and 3 read row 1, and so on: chroma is repeated over
    // its block and not blended with its neighbours.
    for (uint32_t row = 0; row < height; ++row)
        bgra_row(y_plane + size_t{row} * width, u_plane + size_t{row / 2} * half, v_plane + size_t{row / 2} * half,
                 bgra.data() + size_t{row} * width * 4, half, m);
}

namespace {

inline uint8_t to_byte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// One luma row moved by its blocks' shifts (one for each pixel, in 16 bits): a plain loop the
// compiler runs in vector registers.
inline void luma_601_to_709(uint8_t* __restrict y, const int16_t* __restrict shift, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x) {
        // The sum is made as an int, so it can pass 0 or 255 without wrapping before it is
        // clamped.
        const int v = y[x] + shift[x];
        y[x] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

}  // namespace

VESPERLARK_KERNEL void yuv420p_601_to_709(std::span<uint8_t> yuv, uint32_t width, uint32_t height) {
    base::expect(width % 2 == 0 && height % 2 == 0, "the picture's width and height are even");
    base::expect(yuv.size() >= yuv420p_size(width, height), "the planes hold the whole picture");
    const uint32_t half = width / 2;
    uint8_t* y_plane = yuv.data();
    uint8_t* u_plane = y_plane + size_t{width} * height;
    uint8_t* v_plane = u_plane + size_t{half} * (height / 2);
    // Each thread's shifts live on from frame to frame: no allocation once the width is known.
    thread_local std::vector<int16_t> shift;
    // Grows but never shrinks, so after a wider picture it is longer than the row; the loops go by
    // width and not by its size.
    if (shift.size() < width) shift.resize(width);
    for (uint32_t row = 0; row < height / 2; ++row) {
        uint8_t* u = u_plane + size_t{row} * half;
        uint8_t* v = v_plane + size_t{row} * half;
        // Each block's luma moves by what its chroma gives (at most about 60 either way); then
        // the chroma itself.
        for (uint32_t x = 0; x < half; ++x) {
            // Both old values are read before either is overwritten, because the new U and the new
            // V each depend on both.
            const int32_t cb = int32_t(u[x]) - 128, cr = int32_t(v[x]) - 128;
            // With U 128 and V 228, cr is 100 and luma moves by −20.8, rounded to −21; U becomes
            // 139 and V 231. Neutral chroma moves nothing.
            const auto moved = static_cast<int16_t>((to_709.y_cb * cb + to_709.y_cr * cr + (1 << 15)) >> 16);
            shift[2 * size_t{x}] = moved;
            shift[2 * size_t{x} + 1] = moved;
            u[x] = to_byte(128 + ((to_709.u_cb * cb + to_709.u_cr * cr + (1 << 15)) >> 16));
            v[x] = to_byte(128 + ((to_709.v_cb * cb + to_709.v_cr * cr + (1 << 15)) >> 16));
        }
        // Both rows of the block take the same shifts, as they share its chroma.
        luma_601_to_709(y_plane + size_t{2 * row} * width, shift.data(), width);
        luma_601_to_709(y_plane + size_t{2 * row + 1} * width, shift.data(), width);
    }
}

// Fills a 2 × 2 picture with the colour and converts it as any picture is, so the result agrees
// with what bgra_to_yuv420p gives for a flat area of that colour.
std::array<uint8_t, 3> yuv420p_colour(uint8_t red, uint8_t green, uint8_t blue) {
    uint8_t block[16];
    for (int i = 0; i < 4; ++i) {
        block[4 * i] = blue;
        block[4 * i + 1] = green;
        block[4 * i + 2] = red;
        block[4 * i + 3] = 255;
    }
    uint8_t yuv[6];
    bgra_to_yuv420p(block, 2, 2, yuv);
    // Four luma bytes come first, then one U and one V; the four are alike, so the first stands
    // for them.
    return {yuv[0], yuv[4], yuv[5]};
}

}  // namespace vesperlark::exporting
