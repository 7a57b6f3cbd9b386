/*
 * Paints the backdrop of a picture: a plain colour, a vertical gradient or an image that covers
 * the area, with an optional soft shadow darkened into it. Cairo draws the fill first; the shadow
 * is then worked out on float planes and multiplied straight into the pixel bytes. The shadow
 * starts as a mask of the box, is smoothed by repeated box blurs and becomes a darkening factor
 * per pixel. The box itself is not drawn, only its shadow.
 */
#include "render/background.hpp"

#include "render/drawing.hpp"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace vesperlark::render {

namespace {

using drawing::Context;

void set_colour(cairo_t* cr, const Colour& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// Gives false when cairo reports an error. An image background without a picture is no error: it
// leaves the dark fill.
bool fill_background(cairo_t* cr, const core::Background& background, uint32_t width, uint32_t height,
                     const PixelBuffer* picture) {
    const double w = width;
    const double h = height;
    switch (background.kind) {
    case core::Background::Kind::Color:
        set_colour(cr, parse_hex_colour(background.first));
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_fill(cr);
        break;
    case core::Background::Kind::Gradient: {
        cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, 0, h);
        const Colour top = parse_hex_colour(background.first);
        const Colour bottom = parse_hex_colour(background.second);
        cairo_pattern_add_color_stop_rgba(gradient, 0, top.r, top.g, top.b, top.a);
        cairo_pattern_add_color_stop_rgba(gradient, 1, bottom.r, bottom.g, bottom.b, bottom.a);
        cairo_pattern_set_extend(gradient, CAIRO_EXTEND_PAD);
        // The status is read while this function still holds its reference. The context takes its
        // own in cairo_set_source, so the destroy below doesn't take the gradient away from the
        // fill.
        const bool made = cairo_pattern_status(gradient) == CAIRO_STATUS_SUCCESS;
        cairo_set_source(cr, gradient);
        cairo_pattern_destroy(gradient);
        if (!made) return false;
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_fill(cr);
        break;
    }
    case core::Background::Kind::Image: {
        set_colour(cr, kDarkFill);
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_fill(cr);
        if (!picture) break;
        const float pw = static_cast<float>(picture->width());
        const float ph = static_cast<float>(picture->height());
        // The larger ratio makes the picture cover the whole area, and the overhang is cut equally
        // on both sides. A 1000 x 1000 picture on 1920 x 1080 gets s = 1.92, ox = 0 and oy = (1080
        // - 1920) / 2 = -420.
        const float s = std::max(static_cast<float>(width) / pw, static_cast<float>(height) / ph);
        const float ox = (static_cast<float>(width) - pw * s) / 2;
        const float oy = (static_cast<float>(height) - ph * s) / 2;
        cairo_save(cr);
        cairo_translate(cr, ox, oy);
        cairo_scale(cr, s, s);
        cairo_set_source_surface(cr, picture->surface(), 0, 0);
        // Cairo's best filter is a separable cubic (Catmull-Rom) kernel, box-filtered further
        // when the picture shrinks a lot; the padded edge keeps the rim from fading.
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        // In the picture's own units, since the translation and scale are in force until the
        // restore.
        cairo_rectangle(cr, 0, 0, pw, ph);
        cairo_fill(cr);
        cairo_restore(cr);
        break;
    }
    }
    return cairo_status(cr) == CAIRO_STATUS_SUCCESS;
}

// round(v) with halves away from zero, clamped to 0..255; exact, and cheaper than a call.
uint8_t round_to_byte(float v) {
    // Written as a negation so that NaN gives 0 as well. Both ends are handled before the cast,
    // which is undefined for values out of range. 2.4 becomes 2 and 2.5 becomes 3.
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    const auto whole = static_cast<uint32_t>(v);
    return static_cast<uint8_t>(whole + (v - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}

// Darkens red, green and blue of every pixel by the blurred shadow coverage.
void darken(PixelBuffer& background, std::span<const float> coverage, float alpha) {
    // Cairo must finish pending drawing before the bytes are touched directly, and be told
    // afterwards through mark_dirty.
    cairo_surface_flush(background.surface());
    uint8_t* p = background.data();
    const size_t count = size_t{background.width()} * background.height();
    for (size_t i = 0; i < count; ++i, p += 4) {
        // With alpha 0.5 and full coverage keep is 0.5, so a channel of 200 becomes 100. Where
        // coverage is 0 nothing changes, and the pixel's alpha byte is left alone.
        const float keep = 1 - alpha * coverage[i];
        for (int c : {kBlue, kGreen, kRed}) p[c] = round_to_byte(static_cast<float>(p[c]) * keep);
    }
    background.mark_dirty();
}

// The box moved down by the shadow's dy, blurred, darkened into the background.
bool darken_shadow(PixelBuffer& background, const Rect& box, double r, const Shadow& shadow) {
    const uint32_t width = background.width();
    const uint32_t height = background.height();
    auto moved = drawing::fill_mask(width, height, box, r, shadow.dy);
    if (!moved) return false;
    // Two planes, because a blur pass can't write over its own source.
    std::vector<float> plane(size_t{width} * height);
    std::vector<float> other(plane.size());
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = moved->row(y);
        float* out = plane.data() + size_t{y} * width;
        for (uint32_t x = 0; x < width; ++x) out[x] = row[x] / 255.0f;
    }
    // The blur radius is sigma rounded, and at least 1: 0.3 gives 1, 7.6 gives 8. The upper limit
    // keeps the cast within uint32_t.
    const float rounded = std::round(shadow.sigma);
    const uint32_t radius = rounded >= 1 ? static_cast<uint32_t>(std::min(rounded, 1e9f)) : 1;
    // Three horizontal and three vertical passes in turn; repeated box blurs come close to a
    // Gaussian. Even passes write `other` and odd ones `plane`, so the count must stay even for
    // the result to end in `plane`.
    for (int pass = 0; pass < 6; ++pass) {
        const bool horizontal = pass % 2 == 0;
        if (pass % 2 == 0)
            box_blur_pass(plane, other, width, height, radius, horizontal);
        else
            box_blur_pass(other, plane, width, height, radius, horizontal);
    }
    darken(background, plane, shadow.alpha);
    return true;
}

}  // namespace

// Gives nothing if the buffer, the fill or the shadow mask can't be made, so a caller never gets a
// half-drawn background.
std::optional<PixelBuffer> draw_background(const core::Background& background, const Rect& box, double radius,
                                           const std::optional<Shadow>& shadow, uint32_t width, uint32_t height,
                                           const PixelBuffer* picture) {
    auto pixels = PixelBuffer::create(width, height);
    if (!pixels) return std::nullopt;
    {
        // The scope ends the drawing context before the shadow code works on the bytes directly.
        Context c(pixels->surface());
        if (!c.ok() || !fill_background(c.cr, background, width, height, picture)) return std::nullopt;
    }
    cairo_surface_flush(pixels->surface());
    if (shadow && !darken_shadow(*pixels, box, radius, *shadow)) return std::nullopt;
    return pixels;
}

// Accepts six or three hex digits in either case, with or without leading # signs. Other lengths
// and bad digits give opaque black, so the caller has no error to handle.
Colour parse_hex_colour(std::string_view text) {
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    auto digit = [](char ch) -> int {
        if (ch >= '0' && ch <= '9') return ch - '0';
        if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
        if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
        return -1;
    };
    std::array<int, 3> bytes{};
    if (text.size() == 6) {
        for (size_t i = 0; i < 3; ++i) {
            const int hi = digit(text[2 * i]);
            const int lo = digit(text[2 * i + 1]);
            if (hi < 0 || lo < 0) return Colour{0, 0, 0, 1};
            bytes[i] = hi * 16 + lo;
        }
    } else if (text.size() == 3) {
        for (size_t i = 0; i < 3; ++i) {
            const int d = digit(text[i]);
            if (d < 0) return Colour{0, 0, 0, 1};
            // d * 17 equals d * 16 + d, the digit written twice: "f80" gives 255, 136, 0, the same
            // as "ff8800".
            bytes[i] = d * 17;
        }
    } else {
        return Colour{0, 0, 0, 1};
    }
    return Colour{bytes[0] / 255.0f, bytes[1] / 255.0f, bytes[2] / 255.0f, 1};
}

// Each output is the mean of 2 * radius + 1 values along one axis, kept as a running sum so the
// cost doesn't grow with the radius. `source` and `target` must not overlap, because values
// leaving the window are read after their positions have been written. When a span is too short,
// `target` is left as it was.
void box_blur_pass(std::span<const float> source, std::span<float> target, uint32_t width, uint32_t height,
                   uint32_t radius, bool horizontal) {
    const size_t count = size_t{width} * height;
    if (count == 0 || source.size() < count || target.size() < count) return;
    const double window = 2.0 * radius + 1;
    // The window's first sum in O(length), whatever the radius: positions beyond the ends
    // repeat the end values.
    auto first_sum = [radius](auto&& at, size_t length) {
        // Sums positions -radius to +radius around index 0. For values a, b and radius 3: 3a from
        // before the start, a + b directly, then 2b past the end, together 4a + 3b, which is 7
        // terms. `length` is at least 1 here, because an empty picture has already returned.
        double sum = radius * double(at(0));
        const size_t direct = std::min<size_t>(radius, length - 1);
        for (size_t k = 0; k <= direct; ++k) sum += at(k);
        if (radius > length - 1) sum += double(radius - (length - 1)) * at(length - 1);
        return sum;
    };
    if (horizontal) {
        const size_t len = width;
        for (size_t y = 0; y < height; ++y) {
            const float* in = source.data() + y * len;
            float* out = target.data() + y * len;
            double sum = first_sum([in](size_t k) { return in[k]; }, len);
            for (size_t i = 0; i < len; ++i) {
                out[i] = static_cast<float>(sum / window);
                // Moves the window from i to i + 1, with both indexes held inside the row. With
                // radius 1 the first sum is 2a + b; adding c and dropping one a gives a + b + c.
                const size_t enter = std::min(i + 1 + radius, len - 1);
                const size_t leave = i >= radius ? i - radius : 0;
                sum += double(in[enter]) - double(in[leave]);
            }
        }
        return;
    }
    // Columns side by side: one running sum per column, rows visited in memory order.
    const size_t len = height;
    // Doubles keep the rounding error small over a long run of additions and subtractions.
    std::vector<double> sums(width);
    for (size_t x = 0; x < width; ++x)
        sums[x] = first_sum([&source, x, width](size_t k) { return source[k * width + x]; }, len);
    for (size_t y = 0; y < len; ++y) {
        float* out = target.data() + y * width;
        // The same clamped step as in the horizontal case, but with whole rows entering and
        // leaving the sums.
        const float* enter = source.data() + std::min(y + 1 + radius, len - 1) * width;
        const float* leave = source.data() + (y >= radius ? y - radius : 0) * width;
        for (size_t x = 0; x < width; ++x) {
            out[x] = static_cast<float>(sums[x] / window);
            sums[x] += double(enter[x]) - double(leave[x]);
        }
    }
}

}  // namespace vesperlark::render
