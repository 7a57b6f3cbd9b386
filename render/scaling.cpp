#include "render/scaling.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/cpu_dispatch.hpp"

#if VESPERLARK_AVX2_PATH
#include <immintrin.h>
#endif

namespace vesperlark::render {
namespace {

#if VESPERLARK_AVX2_PATH
// A column's two weights (128 − take, take) as a pair of 16-bit numbers in each 32-bit lane; in
// a struct, so that a vector of them keeps the register's alignment.
struct AcrossWeights {
    __m128i pair;
};
AcrossWeights across_weights(uint32_t take) { return {_mm_set1_epi32(static_cast<int32_t>((128 - take) | take << 16))}; }

// Each output pixel of a row from two neighbouring pixels of the blended row, read together:
// their channels paired, multiplied by the two weights and added in one step.
void blend_across_sse2(const uint16_t* mixed, const ScaleTap* taps, const AcrossWeights* weights, uint8_t* out,
                       uint32_t count) {
    for (uint32_t x = 0; x < count; ++x) {
        const __m128i both = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mixed + size_t{taps[x].first} * 4));
        const __m128i paired = _mm_unpacklo_epi16(both, _mm_srli_si128(both, 8));
        const __m128i sums = _mm_srli_epi32(_mm_madd_epi16(paired, weights[x].pair), 14);
        const __m128i words = _mm_packs_epi32(sums, sums);
        const auto pixel = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
        std::memcpy(out + 4 * size_t{x}, &pixel, 4);
    }
}

// The same sums, two pixels to a register (one in each half) and eight pixels packed and
// stored at once; the rest of the row as above.
__attribute__((target("avx2"), always_inline)) inline __m256i sums_of_two(const uint16_t* mixed, const ScaleTap* taps,
                                                                           const AcrossWeights* weights) {
    const __m256i both = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mixed + size_t{taps[0].first} * 4))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(mixed + size_t{taps[1].first} * 4)), 1);
    const __m256i paired = _mm256_unpacklo_epi16(both, _mm256_srli_si256(both, 8));
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights));
    return _mm256_srli_epi32(_mm256_madd_epi16(paired, w), 14);
}

__attribute__((target("avx2"))) void blend_across_avx2(const uint16_t* mixed, const ScaleTap* taps,
                                                       const AcrossWeights* weights, uint8_t* out, uint32_t count) {
    // Packing within halves leaves the pixels in the order 0 2 4 6 | 1 3 5 7.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    uint32_t x = 0;
    for (; x + 8 <= count; x += 8) {
        const __m256i low = _mm256_packs_epi32(sums_of_two(mixed, taps + x, weights + x),
                                               sums_of_two(mixed, taps + x + 2, weights + x + 2));
        const __m256i high = _mm256_packs_epi32(sums_of_two(mixed, taps + x + 4, weights + x + 4),
                                                sums_of_two(mixed, taps + x + 6, weights + x + 6));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(low, high), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * size_t{x}), bytes);
    }
    blend_across_sse2(mixed, taps + x, weights + x, out + 4 * size_t{x}, count - x);
}

void blend_across(const uint16_t* mixed, const ScaleTap* taps, const AcrossWeights* weights, uint8_t* out,
                  uint32_t count) {
    if (base::cpu_has_avx2()) blend_across_avx2(mixed, taps, weights, out, count);
    else blend_across_sse2(mixed, taps, weights, out, count);
}
#else
// Elsewhere the same sums one channel at a time: (left × (128 − take) + right × take) >> 14.
using AcrossWeights = uint32_t;
AcrossWeights across_weights(uint32_t take) { return take; }

void blend_across(const uint16_t* mixed, const ScaleTap* taps, const AcrossWeights* weights, uint8_t* out,
                  uint32_t count) {
    for (uint32_t x = 0; x < count; ++x) {
        const uint16_t* pair = mixed + size_t{taps[x].first} * 4;
        const uint32_t take = weights[x];
        for (size_t c = 0; c < 4; ++c)
            out[4 * size_t{x} + c] =
                static_cast<uint8_t>(std::min<uint32_t>((pair[c] * (128 - take) + pair[4 + c] * take) >> 14, 255));
    }
}
#endif

}  // namespace

ScaleTap scale_tap(uint32_t destination, double scale, double offset, uint32_t size) {
    const double at = std::clamp(((destination + 0.5 - offset) / scale - 0.5) * 65536.0, -1e15, 1e15);
    const auto fixed = static_cast<int64_t>(std::floor(at));
    const int64_t whole = fixed >> 16;
    if (whole < 0) return {0, 0};
    if (whole >= int64_t{size} - 1) return {size - 1, 0};
    return {static_cast<uint32_t>(whole), static_cast<uint32_t>((fixed >> 9) & 127)};
}

VESPERLARK_KERNEL void blend_source_rows(const uint8_t* __restrict top, const uint8_t* __restrict bottom, uint32_t keep,
                                         uint32_t take, uint16_t* __restrict out, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint16_t>(top[i] * keep + bottom[i] * take);
}

SourceMapping source_mapping(const FrameLayout& layout, uint32_t source_width, uint32_t source_height) {
    const Rect& box = layout.content;
    const Rect& cam = layout.camera;
    const double sw = source_width;
    const double sh = source_height;
    const double sx = box.w / (cam.w * sw);
    const double sy = box.h / (cam.h * sh);
    const double tx = box.x - cam.x * sw * sx;
    const double ty = box.y - cam.y * sh * sy;
    const bool drawn =
        std::isfinite(sx) && std::isfinite(sy) && std::isfinite(tx) && std::isfinite(ty) && sx > 0 && sy > 0;
    return {sx, sy, tx, ty, drawn};
}

// The source drawn into the rectangles through x' = sx · x + tx, y' = sy · y + ty, with the
// rasteriser's bilinear filter and padded edges, in two passes (down, then across). The sums
// are those of the rasteriser's own bilinear drawing (each of the four pixels weighted by the
// product of its two 7-bit weights, the total truncated), so the pixels are the same but where
// the two find a position differently in its last bit; it takes about half the instructions of
// the rasteriser's drawing, which steps through both directions at once, pixel by pixel.
void draw_scaled(const PixelBuffer& source, double sx, double sy, double tx, double ty,
                 const std::vector<PixelRect>& rects, PixelBuffer& output) {
    const uint32_t width = output.width();
    // Each composing thread's rows live on from frame to frame, so a frame allocates nothing once
    // the sizes are known. What an earlier frame left in them is only ever read with a weight of 0.
    thread_local std::vector<ScaleTap> across;
    thread_local std::vector<AcrossWeights> weights;
    thread_local std::vector<uint16_t> mixed;
    across.resize(width);
    weights.resize(width);
    for (uint32_t x = 0; x < width; ++x) {
        across[x] = scale_tap(x, sx, tx, source.width());
        weights[x] = across_weights(across[x].take);
    }
    // One pixel more than a row: the tap of the last pixel reads it with a weight of 0.
    mixed.resize((size_t{source.width()} + 1) * 4);
    const size_t stride = size_t{source.width()} * 4;
    for (const PixelRect& rect : rects) {
        if (rect.right <= rect.left) continue;
        // The source columns this rectangle reads (the mapping only grows), each tap's second
        // pixel included where the row has one.
        const size_t low = across[rect.left].first;
        const size_t count = (std::min<size_t>(size_t{across[rect.right - 1].first} + 2, source.width()) - low) * 4;
        for (uint32_t y = rect.top; y < rect.bottom; ++y) {
            const ScaleTap down = scale_tap(y, sy, ty, source.height());
            const uint8_t* top = source.data() + down.first * stride + low * 4;
            const uint8_t* bottom = down.take > 0 ? top + stride : top;
            blend_source_rows(top, bottom, 128 - down.take, down.take, mixed.data() + low * 4, count);
            blend_across(mixed.data(), across.data() + rect.left, weights.data() + rect.left,
                         output.data() + (size_t{y} * width + rect.left) * 4, rect.right - rect.left);
        }
    }
}


}  // namespace vesperlark::render
