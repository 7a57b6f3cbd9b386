#include "render/compose_yuv.hpp"

#include "base/cpu_dispatch.hpp"

#if VESPERLARK_AVX2_PATH
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "render/scaling.hpp"

namespace vesperlark::render {
namespace {

// Where a plane's row is drawn: [any_left, any_right) holds every pixel the box covers at all,
// [full_left, full_right) the ones it covers fully (empty, at any_left, when that isn't one run).
struct Span {
    uint32_t any_left = 0, any_right = 0, full_left = 0, full_right = 0;
};

// A destination column's two source samples and their weights, packed as a pair of 16-bit
// numbers for one multiply-add; and the columns in groups of four, whose sums lie within eight
// of the blended row's (which they do unless the plane shrinks to less than half): one 16-byte
// load at `group_first`, its sums put in pairs by a byte shuffle.
struct Across {
    std::vector<int32_t> first;
    std::vector<int32_t> weights;  // (128 − take) | take << 16
    std::vector<int32_t> group_first;
    std::vector<std::array<uint8_t, 16>> group_shuffle;
    std::vector<uint8_t> group_near;  // the group's sums lie within its load
};

// Fills `taps` for a plane of that width, reusing what its vectors hold.
void across_taps(Across& taps, uint32_t width, double scale, double offset, uint32_t size) {
    taps.first.resize(width);
    taps.weights.resize(width);
    for (uint32_t x = 0; x < width; ++x) {
        const ScaleTap tap = scale_tap(x, scale, offset, size);
        taps.first[x] = static_cast<int32_t>(tap.first);
        taps.weights[x] = static_cast<int32_t>((128 - tap.take) | tap.take << 16);
    }
    const uint32_t groups = width / 4;
    taps.group_first.resize(groups);
    taps.group_shuffle.resize(groups);
    taps.group_near.resize(groups);
    for (uint32_t g = 0; g < groups; ++g) {
        const int32_t base = taps.first[4 * g];
        taps.group_first[g] = base;
        bool near = true;
        for (uint32_t i = 0; i < 4; ++i) {
            const int32_t d = taps.first[4 * g + i] - base;
            near = near && d >= 0 && d <= 6;
            for (uint32_t k = 0; k < 4; ++k)
                taps.group_shuffle[g][4 * i + k] = static_cast<uint8_t>(std::clamp(2 * d, 0, 12) + int32_t(k));
        }
        taps.group_near[g] = near;
    }
}

// Each composing thread's buffers, kept from plane to plane and frame to frame, so the loops
// allocate nothing once the sizes are known.
struct PlaneScratch {
    Across taps;
    std::vector<uint16_t> mixed;
};
PlaneScratch& plane_scratch() {
    thread_local PlaneScratch scratch;
    return scratch;
}

// Each destination byte from two neighbouring sums of the blended rows: the rasteriser's
// bilinear sums, truncated.
void across_plain(const uint16_t* mixed, const Across& taps, uint8_t* out, uint32_t from, uint32_t to) {
    for (uint32_t x = from; x < to; ++x) {
        const auto w = static_cast<uint32_t>(taps.weights[x]);
        const uint32_t sum = mixed[taps.first[x]] * (w & 0xffff) + mixed[taps.first[x] + 1] * (w >> 16);
        out[x] = static_cast<uint8_t>(sum >> 14);
    }
}

#if VESPERLARK_AVX2_PATH
// Two groups' eight sums: each group's load shuffled into pairs and multiplied by its pairs of
// weights in one step (the sums are at most 255 × 128, so they stay within 16 signed bits).
__attribute__((target("avx2"), always_inline)) inline __m256i two_groups(const uint16_t* mixed, const Across& taps,
                                                                          uint32_t g) {
    const __m256i loaded =
        _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(mixed + taps.group_first[g + 1]),
                            reinterpret_cast<const __m128i*>(mixed + taps.group_first[g]));
    const __m256i shuffle =
        _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(taps.group_shuffle[g + 1].data()),
                            reinterpret_cast<const __m128i*>(taps.group_shuffle[g].data()));
    const __m256i pairs = _mm256_shuffle_epi8(loaded, shuffle);
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(taps.weights.data() + 4 * size_t{g}));
    return _mm256_srli_epi32(_mm256_madd_epi16(pairs, w), 14);
}

__attribute__((target("avx2"))) void across_avx2(const uint16_t* mixed, const Across& taps, uint8_t* out,
                                                 uint32_t from, uint32_t to) {
    // Packing within halves leaves the groups as 0 2 0 2 | 1 3 1 3.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    uint32_t x = std::min((from + 3) & ~3u, to);
    across_plain(mixed, taps, out, from, x);
    for (; x + 16 <= to; x += 16) {
        const uint32_t g = x / 4;
        if (!(taps.group_near[g] & taps.group_near[g + 1] & taps.group_near[g + 2] & taps.group_near[g + 3])) {
            across_plain(mixed, taps, out, x, x + 16);
            continue;
        }
        const __m256i words = _mm256_packus_epi32(two_groups(mixed, taps, g), two_groups(mixed, taps, g + 2));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), order);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm256_castsi256_si128(bytes));
    }
    across_plain(mixed, taps, out, x, to);
}

#endif

void across(const uint16_t* mixed, const Across& taps, uint8_t* out, uint32_t from, uint32_t to) {
#if VESPERLARK_AVX2_PATH
    if (base::cpu_has_avx2()) return across_avx2(mixed, taps, out, from, to);
#endif
    across_plain(mixed, taps, out, from, to);
}

// (below × (255 − c) + over × c) / 255, rounded.
uint8_t through(uint8_t below, uint8_t over, uint32_t c) {
    return static_cast<uint8_t>((below * (255 - c) + over * c + 127) / 255);
}

// One plane: the background where the box isn't, the source scaled through
// x' = sx · x + tx, y' = sy · y + ty where it is, blended with the background by the coverage
// along the rim. `row_of(y, span)` gives a row's span and its coverage bytes (read on the rim).
template <class RowOf>
void draw_plane(const uint8_t* source, uint32_t sw, uint32_t sh, double sx, double sy, double tx, double ty,
                const uint8_t* background, uint8_t* out, uint32_t width, uint32_t height, RowOf&& row_of) {
    PlaneScratch& scratch = plane_scratch();
    across_taps(scratch.taps, width, sx, tx, sw);
    const Across& taps = scratch.taps;
    // Sums beyond the row: the last tap reads one with a weight of 0, a group's load up to eight.
    std::vector<uint16_t>& mixed = scratch.mixed;
    mixed.resize(size_t{sw} + 9);
    for (uint32_t y = 0; y < height; ++y) {
        Span span;
        const uint8_t* coverage = row_of(y, span);
        const uint8_t* bg = background + size_t{y} * width;
        uint8_t* o = out + size_t{y} * width;
        if (span.any_right <= span.any_left) {
            std::memcpy(o, bg, width);
            continue;
        }
        std::memcpy(o, bg, span.any_left);
        std::memcpy(o + span.any_right, bg + span.any_right, width - span.any_right);
        const ScaleTap down = scale_tap(y, sy, ty, sh);
        const auto low = static_cast<size_t>(taps.first[span.any_left]);
        const size_t high = std::min<size_t>(static_cast<size_t>(taps.first[span.any_right - 1]) + 2, sw);
        const uint8_t* top = source + size_t{down.first} * sw + low;
        const uint8_t* bottom = down.take > 0 ? top + sw : top;
        blend_source_rows(top, bottom, 128 - down.take, down.take, mixed.data() + low, high - low);
        across(mixed.data(), taps, o, span.any_left, span.any_right);
        const uint32_t full_left = std::clamp(span.full_left, span.any_left, span.any_right);
        const uint32_t full_right = std::clamp(span.full_right, full_left, span.any_right);
        for (uint32_t x = span.any_left; x < full_left; ++x) o[x] = through(bg[x], o[x], coverage[x]);
        for (uint32_t x = full_right; x < span.any_right; ++x) o[x] = through(bg[x], o[x], coverage[x]);
    }
}

int32_t rounded_division(int32_t v, int32_t d) { return v >= 0 ? (v + d / 2) / d : -((-v + d / 2) / d); }

}  // namespace

void lay_marks_over(const MarksPatch& patch, std::span<uint8_t> frame, uint32_t width, uint32_t height) {
    const uint32_t pw = patch.pixels.width(), ph = patch.pixels.height();
    if (width % 2 || height % 2 || frame.size() != size_t{width} * height * 3 / 2 || patch.left % 2 ||
        patch.top % 2 || pw % 2 || ph % 2 || patch.left + pw > width || patch.top + ph > height)
        return;
    uint8_t* luma = frame.data();
    uint8_t* u = luma + size_t{width} * height;
    uint8_t* v = u + size_t{width / 2} * (height / 2);
    const uint8_t* pixels = patch.pixels.data();
    auto at = [&](uint32_t x, uint32_t y) { return pixels + (size_t{y} * pw + x) * 4; };
    for (uint32_t y = 0; y < ph; y += 2) {
        for (uint32_t x = 0; x < pw; x += 2) {
            uint32_t alphas = 0;
            for (uint32_t dy = 0; dy < 2; ++dy)
                for (uint32_t dx = 0; dx < 2; ++dx) {
                    const uint8_t* p = at(x + dx, y + dy);
                    const uint32_t a = p[kAlpha];
                    alphas += a;
                    if (a == 0) continue;
                    // Grey g over luma: 16 + (Y − 16)(1 − a) + g × 219/255.
                    uint8_t& l = luma[size_t{patch.top + y + dy} * width + patch.left + x + dx];
                    const int32_t moved = (int32_t(l) - 16) * int32_t(255 - a) + int32_t(p[kGreen]) * 219;
                    l = static_cast<uint8_t>(std::clamp(16 + rounded_division(moved, 255), 0, 255));
                }
            if (alphas == 0) continue;
            const size_t c = size_t{(patch.top + y) / 2} * (width / 2) + (patch.left + x) / 2;
            for (uint8_t* chroma : {u + c, v + c}) {
                const int32_t faded = (int32_t(*chroma) - 128) * int32_t(1020 - alphas);
                *chroma = static_cast<uint8_t>(std::clamp(128 + rounded_division(faded, 1020), 0, 255));
            }
        }
    }
}

void compose_frame_yuv420p(const PreparedFrame& prepared, std::span<const uint8_t> background,
                           const FrameLayout& layout, std::span<const uint8_t> source, uint32_t source_width,
                           uint32_t source_height, std::span<uint8_t> output) {
    const uint32_t width = prepared.background.width();
    const uint32_t height = prepared.background.height();
    const size_t luma = size_t{width} * height;
    const size_t source_luma = size_t{source_width} * source_height;
    if (width % 2 || height % 2 || source_width % 2 || source_height % 2 || source_width == 0 ||
        source_height == 0 || output.size() != luma * 3 / 2 || background.size() != luma * 3 / 2 ||
        source.size() != source_luma * 3 / 2 || prepared.mask_layout.rows.size() != height) {
        // Not what this preparation was made for: black rather than half drawn.
        std::fill(output.begin(), output.begin() + std::min(output.size(), luma), uint8_t{16});
        if (output.size() > luma) std::fill(output.begin() + luma, output.end(), uint8_t{128});
        return;
    }

    const auto [sx, sy, tx, ty, draw_source] = source_mapping(layout, source_width, source_height);

    if (!draw_source) {
        std::memcpy(output.data(), background.data(), output.size());
    } else {
        const std::vector<MaskRow>& rows = prepared.mask_layout.rows;
        const CoverageMask& mask = prepared.content_mask;
        draw_plane(source.data(), source_width, source_height, sx, sy, tx, ty, background.data(), output.data(),
                   width, height, [&](uint32_t y, Span& span) {
                       const MaskRow& row = rows[y];
                       span = {row.any_left, row.any_right, row.full_left, row.full_right};
                       return mask.row(y);
                   });
        // The chroma planes at half size: a sample is covered as its 2 × 2 block is on average,
        // fully only where all four are.
        const uint32_t half = width / 2;
        std::vector<uint8_t> coverage(half);
        auto chroma_row = [&](uint32_t y, Span& span) -> const uint8_t* {
            const MaskRow& a = rows[2 * y];
            const MaskRow& b = rows[2 * y + 1];
            const bool has_a = a.any_right > a.any_left, has_b = b.any_right > b.any_left;
            if (!has_a && !has_b) {
                span = {};
                return coverage.data();
            }
            const uint32_t any_left = std::min(has_a ? a.any_left : width, has_b ? b.any_left : width) / 2;
            const uint32_t any_right = (std::max(has_a ? a.any_right : 0, has_b ? b.any_right : 0) + 1) / 2;
            uint32_t full_left = (std::max(a.full_left, b.full_left) + 1) / 2;
            uint32_t full_right = std::min(a.full_right, b.full_right) / 2;
            if (a.full_right <= a.full_left || b.full_right <= b.full_left || full_right <= full_left)
                full_left = full_right = any_left;
            span = {any_left, any_right, full_left, full_right};
            const uint8_t* m0 = mask.row(2 * y);
            const uint8_t* m1 = mask.row(2 * y + 1);
            auto fill = [&](uint32_t from, uint32_t to) {
                for (uint32_t x = from; x < to; ++x)
                    coverage[x] = static_cast<uint8_t>(
                        (uint32_t{m0[2 * x]} + m0[2 * x + 1] + m1[2 * x] + m1[2 * x + 1] + 2) / 4);
            };
            fill(any_left, full_left);
            fill(full_right, any_right);
            return coverage.data();
        };
        const size_t source_chroma = source_luma / 4;
        const size_t chroma = luma / 4;
        for (size_t plane = 0; plane < 2; ++plane)
            draw_plane(source.data() + source_luma + plane * source_chroma, source_width / 2, source_height / 2, sx,
                       sy, tx / 2, ty / 2, background.data() + luma + plane * chroma,
                       output.data() + luma + plane * chroma, half, height / 2, chroma_row);
    }
    if (auto marks = draw_marks_patch(prepared, layout, width, height)) lay_marks_over(*marks, output, width, height);
}

}  // namespace vesperlark::render
