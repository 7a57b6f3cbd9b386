#include "render/masks.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/pixels.hpp"

namespace vesperlark::render {

namespace {

// A pixel edge from a fraction, kept within [0, limit]; a value that is not a number falls to
// the side given, so a damaged rectangle hides more rather than less.
uint32_t edge(float v, uint32_t limit, bool nan_to_limit) {
    if (std::isnan(v)) return nan_to_limit ? limit : 0;
    if (v <= 0) return 0;
    if (v >= static_cast<float>(limit)) return limit;
    return static_cast<uint32_t>(v);
}

struct PixelRect {
    uint32_t left, top, right, bottom;
};

PixelRect pixel_rect(const core::Mask& m, uint32_t fw, uint32_t fh) {
    const float w = static_cast<float>(fw);
    const float h = static_cast<float>(fh);
    return {edge(std::floor(m.x * w) - 1, fw, false), edge(std::floor(m.y * h) - 1, fh, false),
            edge(std::ceil((m.x + m.w) * w) + 1, fw, true), edge(std::ceil((m.y + m.h) * h) + 1, fh, true)};
}

// Four bytes in this module's order as one word to store.
uint32_t pixel_word(uint32_t red, uint32_t green, uint32_t blue) {
    uint8_t bytes[4];
    bytes[kRed] = static_cast<uint8_t>(red);
    bytes[kGreen] = static_cast<uint8_t>(green);
    bytes[kBlue] = static_cast<uint8_t>(blue);
    bytes[kAlpha] = 255;
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    return word;
}

void fill_solid(uint8_t* frame, uint32_t fw, const PixelRect& r) {
    const uint32_t word = pixel_word(24, 24, 27);
    for (uint32_t y = r.top; y < r.bottom; ++y) {
        uint8_t* p = frame + (size_t{y} * fw + r.left) * 4;
        for (uint32_t x = r.left; x < r.right; ++x, p += 4) std::memcpy(p, &word, 4);
    }
}

// round(v), halves away from zero, clamped to 0..255: exactly what std::round and a clamp
// give for the numbers a smear makes (means of bytes blended, never NaN nor far beyond 255),
// without a call per channel and without branches, so that a row of them is converted in
// vector registers.
uint8_t to_byte(float v) {
    const auto whole = static_cast<int32_t>(v);
    const int32_t rounded = whole + int32_t(v - static_cast<float>(whole) >= 0.5f);
    return static_cast<uint8_t>(std::clamp(rounded, 0, 255));
}

// One pixel row of a smear: two rows of blocks blended and rounded, value by value.
void blend_row(const float* __restrict top, const float* __restrict bottom, float keep, float take,
               uint8_t* __restrict out, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = to_byte(top[i] * keep + bottom[i] * take);
}

// Where a pixel falls between the block centres along one side: the two blocks and the weight
// of the second.
struct Tap {
    uint32_t a, b;
    float weight;
};

std::vector<Tap> taps(uint32_t length, uint32_t block, uint32_t blocks) {
    std::vector<Tap> out(length);
    const float last = static_cast<float>(blocks - 1);
    for (uint32_t i = 0; i < length; ++i) {
        float f = (static_cast<float>(i) + 0.5f) / static_cast<float>(block) - 0.5f;
        f = std::clamp(f, 0.0f, last);
        const float base = std::floor(f);
        const auto a = static_cast<uint32_t>(base);
        out[i] = {a, std::min(a + 1, blocks - 1), f - base};
    }
    return out;
}

// A smear of the rectangle: block averages, blended between the blocks' centres. Channels is
// 3 for the rasteriser's pixels (red, green and blue of each 4 bytes) or 1 for a plane of bytes.
template <uint32_t Channels>
void smear(uint8_t* frame, uint32_t fw, const PixelRect& r, uint32_t block) {
    static_assert(Channels == 1 || Channels == 3);
    constexpr uint32_t step = Channels == 3 ? 4 : 1;
    constexpr int offsets[3] = {Channels == 3 ? kRed : 0, kGreen, kBlue};
    const uint32_t rw = r.right - r.left;
    const uint32_t rh = r.bottom - r.top;
    const uint32_t bx = (rw + block - 1) / block;
    const uint32_t by = (rh + block - 1) / block;

    // Block averages of each channel, from the picture as it was.
    std::vector<float> mean(size_t{bx} * by * Channels);
    std::vector<uint64_t> sum(size_t{bx} * Channels);
    for (uint32_t j = 0; j < by; ++j) {
        std::fill(sum.begin(), sum.end(), 0);
        const uint32_t y0 = r.top + j * block;
        const uint32_t y1 = std::min(y0 + block, r.bottom);
        for (uint32_t y = y0; y < y1; ++y) {
            const uint8_t* p = frame + (size_t{y} * fw + r.left) * step;
            for (uint32_t i = 0; i < bx; ++i) {
                const uint32_t cols = std::min(block, rw - i * block);
                uint32_t channel[Channels] = {};  // at most 255 × the block's width
                for (uint32_t x = 0; x < cols; ++x, p += step)
                    for (uint32_t c = 0; c < Channels; ++c) channel[c] += p[offsets[c]];
                uint64_t* s = &sum[size_t{i} * Channels];
                for (uint32_t c = 0; c < Channels; ++c) s[c] += channel[c];
            }
        }
        for (uint32_t i = 0; i < bx; ++i) {
            const uint32_t cols = std::min(block, rw - i * block);
            const float count = static_cast<float>(std::max<uint64_t>(uint64_t{cols} * (y1 - y0), 1));
            for (uint32_t c = 0; c < Channels; ++c)
                mean[(size_t{j} * bx + i) * Channels + c] = static_cast<float>(sum[size_t{i} * Channels + c]) / count;
        }
    }

    const std::vector<Tap> across = taps(rw, block, bx);
    const std::vector<Tap> down = taps(rh, block, by);
    // Each row of blocks interpolated across once: every pixel row then blends two of these.
    std::vector<float> across_rows(size_t{by} * rw * Channels);
    for (uint32_t j = 0; j < by; ++j) {
        const float* row = &mean[size_t{j} * bx * Channels];
        float* out = &across_rows[size_t{j} * rw * Channels];
        for (uint32_t x = 0; x < rw; ++x) {
            const Tap& tx = across[x];
            for (uint32_t c = 0; c < Channels; ++c)
                out[x * Channels + c] =
                    row[tx.a * Channels + c] * (1 - tx.weight) + row[tx.b * Channels + c] * tx.weight;
        }
    }
    // Each pixel row: the two rows of blocks blended, rounded to bytes, then stored as pixels;
    // plain loops over arrays, which the compiler runs in vector registers.
    const size_t values = size_t{rw} * Channels;
    std::vector<uint8_t> row(Channels == 1 ? 0 : values);
    for (uint32_t y = 0; y < rh; ++y) {
        const Tap& ty = down[y];
        const float* top = &across_rows[size_t{ty.a} * values];
        const float* bottom = &across_rows[size_t{ty.b} * values];
        const float keep = 1 - ty.weight, take = ty.weight;
        uint8_t* p = frame + (size_t{r.top + y} * fw + r.left) * step;
        if constexpr (Channels == 1) {
            blend_row(top, bottom, keep, take, p, values);
        } else {
            const uint8_t* bytes = row.data();
            blend_row(top, bottom, keep, take, row.data(), values);
            for (uint32_t x = 0; x < rw; ++x, p += 4) {
                const uint32_t word = pixel_word(bytes[3 * x], bytes[3 * x + 1], bytes[3 * x + 2]);
                std::memcpy(p, &word, 4);
            }
        }
    }
}

// The smear's block on a frame of that height.
uint32_t smear_block(uint32_t height) { return std::max(height / 24, 8u); }

void fill_plane(uint8_t* plane, uint32_t pw, const PixelRect& r, uint8_t value) {
    for (uint32_t y = r.top; y < r.bottom; ++y) std::memset(plane + size_t{y} * pw + r.left, value, r.right - r.left);
}

bool covers(const core::Mask& mask, double t) { return mask.start - 0.2 <= t && t <= mask.end + 0.2; }

// How many of a chroma sample's two luma columns (or rows) lie in [from, to).
uint32_t covered(uint32_t sample, uint32_t from, uint32_t to) {
    const uint32_t a = 2 * sample, b = 2 * sample + 1;
    return uint32_t(a >= from && a < to) + uint32_t(b >= from && b < to);
}

// The chroma samples on the border of `half` whose 2 × 2 block the luma rectangle covers only in
// part, with their values before the cover; kept per thread, so no frame allocates.
struct EdgeSample {
    uint32_t x, y;
    uint8_t weight;  // covered pixels of the block, 1 to 3
    uint8_t before;
};
thread_local std::vector<EdgeSample> edge_samples;

void keep_edges(const uint8_t* plane, uint32_t pw, const PixelRect& luma, const PixelRect& half) {
    edge_samples.clear();
    auto note = [&](uint32_t x, uint32_t y) {
        const uint32_t weight = covered(x, luma.left, luma.right) * covered(y, luma.top, luma.bottom);
        if (weight < 4) edge_samples.push_back({x, y, uint8_t(weight), plane[size_t{y} * pw + x]});
    };
    for (uint32_t y = half.top; y < half.bottom; ++y) {
        const bool edge_row = y == half.top || y + 1 == half.bottom;
        if (edge_row) {
            for (uint32_t x = half.left; x < half.right; ++x) note(x, y);
        } else {
            note(half.left, y);
            if (half.right - 1 != half.left) note(half.right - 1, y);
        }
    }
}

void blend_edges(uint8_t* plane, uint32_t pw, const PixelRect&, const PixelRect&) {
    for (const EdgeSample& e : edge_samples) {
        uint8_t& v = plane[size_t{e.y} * pw + e.x];
        v = static_cast<uint8_t>((uint32_t{e.before} * (4 - e.weight) + uint32_t{v} * e.weight + 2) / 4);
    }
}

}  // namespace

void apply_masks(std::span<uint8_t> frame, uint32_t width, uint32_t height, const std::vector<core::Mask>& masks,
                 double t) {
    if (frame.size() != size_t{width} * 4 * height || frame.empty()) return;
    for (const core::Mask& mask : masks) {
        if (!covers(mask, t)) continue;
        const PixelRect r = pixel_rect(mask, width, height);
        if (r.right <= r.left || r.bottom <= r.top) continue;
        if (mask.cover == core::Cover::Solid)
            fill_solid(frame.data(), width, r);
        else
            smear<3>(frame.data(), width, r, smear_block(height));
    }
}

void apply_masks_yuv420p(std::span<uint8_t> frame, uint32_t width, uint32_t height,
                         const std::vector<core::Mask>& masks, double t, std::array<uint8_t, 3> fill) {
    const size_t luma = size_t{width} * height;
    if (width % 2 || height % 2 || frame.size() != luma * 3 / 2 || frame.empty()) return;
    const uint32_t half_width = width / 2;
    uint8_t* planes[3] = {frame.data(), frame.data() + luma, frame.data() + luma + luma / 4};
    for (const core::Mask& mask : masks) {
        if (!covers(mask, t)) continue;
        const PixelRect r = pixel_rect(mask, width, height);
        if (r.right <= r.left || r.bottom <= r.top) continue;
        // Every chroma sample of a 2 × 2 block the rectangle touches is covered, and one the
        // rectangle covers only in part is then blended back by how many of its four pixels lie
        // outside: the colour beside an edge on an odd pixel stays the picture's, as the luma does.
        const PixelRect half{r.left / 2, r.top / 2, (r.right + 1) / 2, (r.bottom + 1) / 2};
        for (int plane = 0; plane < 3; ++plane) {
            const PixelRect& in = plane == 0 ? r : half;
            const uint32_t pw = plane == 0 ? width : half_width;
            if (plane > 0) keep_edges(planes[plane], pw, r, half);
            if (mask.cover == core::Cover::Solid)
                fill_plane(planes[plane], pw, in, fill[plane]);
            else
                smear<1>(planes[plane], pw, in, plane == 0 ? smear_block(height) : std::max(smear_block(height) / 2, 1u));
            if (plane > 0) blend_edges(planes[plane], pw, r, half);
        }
    }
}

}  // namespace vesperlark::render
