#include "render/compose.hpp"

#include "render/scaling.hpp"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace vesperlark::render {

namespace {

constexpr std::string_view kNoSize = "The recording has no size";
constexpr std::string_view kBadFrameSize = "The video size is not one a frame can be drawn at";
constexpr std::string_view kNoCursor = "The cursor could not be drawn";

// The arrow's seven points in arrow units; a pointer height stands for 28 units.
constexpr std::array<std::pair<float, float>, 7> kArrow{
    {{1, 1}, {1, 22}, {6.5f, 16.8f}, {10.2f, 25.6f}, {13.6f, 24.1f}, {9.9f, 15.4f}, {17, 15.4f}}};
constexpr double kArrowUnits = 28;
constexpr double kKappa = 0.5522848;  // cubic control distance of a quarter circle

// A cairo_t that is destroyed with its scope.
struct Context {
    explicit Context(cairo_surface_t* surface) : cr(cairo_create(surface)) {}
    ~Context() { cairo_destroy(cr); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    bool ok() const { return cairo_status(cr) == CAIRO_STATUS_SUCCESS; }
    cairo_t* cr;
};

void set_colour(cairo_t* cr, const Colour& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

void add_content_path(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_path(cr);
    if (r == 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    const double k = kKappa * r;
    cairo_move_to(cr, x + r, y);
    cairo_line_to(cr, x + w - r, y);
    cairo_curve_to(cr, x + w - r + k, y, x + w, y + r - k, x + w, y + r);
    cairo_line_to(cr, x + w, y + h - r);
    cairo_curve_to(cr, x + w, y + h - r + k, x + w - r + k, y + h, x + w - r, y + h);
    cairo_line_to(cr, x + r, y + h);
    cairo_curve_to(cr, x + r - k, y + h, x, y + h - r + k, x, y + h - r);
    cairo_line_to(cr, x, y + r);
    cairo_curve_to(cr, x, y + r - k, x + r - k, y, x + r, y);
    cairo_close_path(cr);
}

// Fills the content path into a new mask, moved down by dy.
std::optional<CoverageMask> fill_mask(uint32_t width, uint32_t height, const Rect& box, double r, double dy) {
    auto mask = CoverageMask::create(width, height);
    if (!mask) return std::nullopt;
    Context c(mask->surface());
    cairo_translate(c.cr, 0, dy);
    cairo_set_fill_rule(c.cr, CAIRO_FILL_RULE_WINDING);
    add_content_path(c.cr, box.x, box.y, box.w, box.h, r);
    cairo_set_source_rgba(c.cr, 0, 0, 0, 1);
    cairo_fill(c.cr);
    if (!c.ok()) return std::nullopt;
    cairo_surface_flush(mask->surface());
    return mask;
}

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
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    const auto whole = static_cast<uint32_t>(v);
    return static_cast<uint8_t>(whole + (v - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}

// Darkens red, green and blue of every pixel by the blurred shadow coverage.
void darken(PixelBuffer& background, std::span<const float> coverage, float alpha) {
    cairo_surface_flush(background.surface());
    uint8_t* p = background.data();
    const size_t count = size_t{background.width()} * background.height();
    for (size_t i = 0; i < count; ++i, p += 4) {
        const float keep = 1 - alpha * coverage[i];
        for (int c : {kBlue, kGreen, kRed}) p[c] = round_to_byte(static_cast<float>(p[c]) * keep);
    }
    background.mark_dirty();
}

bool finite(float v) { return std::isfinite(v); }

// Adds the rectangles of consecutive rows with the same span as one rectangle each.
void merge_rows(std::vector<PixelRect>& out, uint32_t y, uint32_t left, uint32_t right) {
    if (right <= left) return;
    // Look back over the rectangles that ended on the previous row for one of the same span.
    for (auto it = out.rbegin(); it != out.rend() && it->bottom == y; ++it)
        if (it->left == left && it->right == right) {
            it->bottom = y + 1;
            return;
        }
    out.push_back({left, y, right, y + 1});
}

void clip_to(cairo_t* cr, const std::vector<PixelRect>& rects) {
    cairo_new_path(cr);
    for (const PixelRect& r : rects) cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
    cairo_clip(cr);
}

}  // namespace

MaskLayout mask_layout(const CoverageMask& mask) {
    MaskLayout layout;
    layout.rows.resize(mask.height());
    const uint32_t width = mask.width();
    for (uint32_t y = 0; y < mask.height(); ++y) {
        const uint8_t* row = mask.row(y);
        MaskRow& span = layout.rows[y];
        uint32_t first = 0;
        while (first < width && row[first] == 0) ++first;
        if (first == width) continue;
        uint32_t last = width;
        while (row[last - 1] == 0) --last;
        span.any_left = first;
        span.any_right = last;
        // The run of full coverage between the rim's ends; a row whose full pixels are not one
        // run counts as rim only.
        uint32_t full_first = first;
        while (full_first < last && row[full_first] != 255) ++full_first;
        uint32_t full_last = last;
        while (full_last > full_first && row[full_last - 1] != 255) --full_last;
        const bool one_run = full_last > full_first &&
                             std::all_of(row + full_first, row + full_last, [](uint8_t v) { return v == 255; });
        if (one_run) {
            span.full_left = full_first;
            span.full_right = full_last;
        } else {
            span.full_left = span.full_right = first;
        }
        merge_rows(layout.inside, y, span.full_left, span.full_right);
        if (span.full_right > span.full_left) {
            merge_rows(layout.rim, y, span.any_left, span.full_left);
            merge_rows(layout.rim, y, span.full_right, span.any_right);
        } else {
            merge_rows(layout.rim, y, span.any_left, span.any_right);
        }
    }
    return layout;
}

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
            bytes[i] = d * 17;
        }
    } else {
        return Colour{0, 0, 0, 1};
    }
    return Colour{bytes[0] / 255.0f, bytes[1] / 255.0f, bytes[2] / 255.0f, 1};
}

std::string cursor_arrow_svg_path() {
    std::string out;
    for (size_t i = 0; i < kArrow.size(); ++i) {
        out += i == 0 ? 'M' : 'L';
        for (float v : {kArrow[i].first, kArrow[i].second}) {
            char buffer[32];
            auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
            out.append(buffer, end);
            out += ' ';
        }
    }
    out += 'Z';
    return out;
}

void box_blur_pass(std::span<const float> source, std::span<float> target, uint32_t width, uint32_t height,
                   uint32_t radius, bool horizontal) {
    const size_t count = size_t{width} * height;
    if (count == 0 || source.size() < count || target.size() < count) return;
    const double window = 2.0 * radius + 1;
    // The window's first sum in O(length), whatever the radius: positions beyond the ends
    // repeat the end values.
    auto first_sum = [radius](auto&& at, size_t length) {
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
                const size_t enter = std::min(i + 1 + radius, len - 1);
                const size_t leave = i >= radius ? i - radius : 0;
                sum += double(in[enter]) - double(in[leave]);
            }
        }
        return;
    }
    // Columns side by side: one running sum per column, rows visited in memory order.
    const size_t len = height;
    std::vector<double> sums(width);
    for (size_t x = 0; x < width; ++x)
        sums[x] = first_sum([&source, x, width](size_t k) { return source[k * width + x]; }, len);
    for (size_t y = 0; y < len; ++y) {
        float* out = target.data() + y * width;
        const float* enter = source.data() + std::min(y + 1 + radius, len - 1) * width;
        const float* leave = source.data() + (y >= radius ? y - radius : 0) * width;
        for (size_t x = 0; x < width; ++x) {
            out[x] = static_cast<float>(sums[x] / window);
            sums[x] += double(enter[x]) - double(leave[x]);
        }
    }
}

base::Result<PreparedFrame> prepare_frame_for(const core::Style& style, const FrameLayout& first, uint32_t width,
                                              uint32_t height, const PixelBuffer* picture) {
    const Rect box = first.content;
    float r = first.radius;
    if (!(r <= box.w / 2)) r = box.w / 2;
    if (!(r <= box.h / 2)) r = box.h / 2;
    if (!(r >= 0)) r = 0;
    if (!(box.w > 0 && box.h > 0) || !finite(box.x) || !finite(box.y) || !finite(box.w) || !finite(box.h))
        return base::fail(std::string(kNoSize));

    auto background = PixelBuffer::create(width, height);
    if (!background) return base::fail(std::string(kBadFrameSize));
    {
        Context c(background->surface());
        if (!c.ok() || !fill_background(c.cr, style.background, width, height, picture))
            return base::fail(std::string(kBadFrameSize));
    }
    cairo_surface_flush(background->surface());

    auto content_mask = fill_mask(width, height, box, r, 0);
    if (!content_mask) return base::fail(std::string(kBadFrameSize));

    if (first.shadow) {
        const Shadow& shadow = *first.shadow;
        auto moved = fill_mask(width, height, box, r, shadow.dy);
        if (!moved) return base::fail(std::string(kBadFrameSize));
        std::vector<float> plane(size_t{width} * height);
        std::vector<float> other(plane.size());
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* row = moved->row(y);
            float* out = plane.data() + size_t{y} * width;
            for (uint32_t x = 0; x < width; ++x) out[x] = row[x] / 255.0f;
        }
        const float rounded = std::round(shadow.sigma);
        const uint32_t radius = rounded >= 1 ? static_cast<uint32_t>(std::min(rounded, 1e9f)) : 1;
        for (int pass = 0; pass < 6; ++pass) {
            const bool horizontal = pass % 2 == 0;
            if (pass % 2 == 0)
                box_blur_pass(plane, other, width, height, radius, horizontal);
            else
                box_blur_pass(other, plane, width, height, radius, horizontal);
        }
        darken(*background, plane, shadow.alpha);
    }

    cairo_path_t* arrow = nullptr;
    {
        Context c(background->surface());
        cairo_new_path(c.cr);
        cairo_move_to(c.cr, kArrow[0].first, kArrow[0].second);
        for (size_t i = 1; i < kArrow.size(); ++i) cairo_line_to(c.cr, kArrow[i].first, kArrow[i].second);
        cairo_close_path(c.cr);
        arrow = cairo_copy_path(c.cr);
        cairo_new_path(c.cr);
    }
    if (!arrow || arrow->status != CAIRO_STATUS_SUCCESS) {
        if (arrow) cairo_path_destroy(arrow);
        return base::fail(std::string(kNoCursor));
    }
    MaskLayout spans = mask_layout(*content_mask);
    return PreparedFrame{std::move(*background), std::move(*content_mask), Path(arrow), std::move(spans)};
}

base::Result<PreparedFrame> prepare_frame(const Scene& scene, uint32_t width, uint32_t height,
                                          const PixelBuffer* picture) {
    return prepare_frame_for(scene.project.style, camera_at(scene, 0, width, height), width, height, picture);
}

namespace {

// The click ring and the pointer, over what the context's surface holds.
void draw_marks(cairo_t* cr, const PreparedFrame& prepared, const FrameLayout& layout) {
    if (layout.ripple) {
        const Ripple& ring = *layout.ripple;
        if (finite(ring.x) && finite(ring.y) && finite(ring.radius) && finite(ring.opacity)) {
            const double rho = ring.radius;
            const double line = std::max(0.14 * rho, 1.0);
            cairo_new_path(cr);
            cairo_arc(cr, ring.x, ring.y, std::max(rho, 0.5), 0, 2 * M_PI);
            cairo_set_miter_limit(cr, 4);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
            cairo_set_source_rgba(cr, 0, 0, 0, 0.35 * ring.opacity);
            cairo_set_line_width(cr, 2 + line);
            cairo_stroke_preserve(cr);
            cairo_set_source_rgba(cr, 1, 1, 1, 0.9 * ring.opacity);
            cairo_set_line_width(cr, line);
            cairo_stroke(cr);
        }
    }

    if (layout.cursor && !prepared.arrow.empty()) {
        const CursorMark& pointer = *layout.cursor;
        const double s = double(pointer.height) / kArrowUnits;
        if (finite(pointer.x) && finite(pointer.y) && std::isfinite(s) && s > 0) {
            const double o = std::clamp(double(pointer.opacity), 0.0, 1.0);
            cairo_save(cr);
            cairo_translate(cr, pointer.x, pointer.y);
            cairo_scale(cr, s, s);
            cairo_new_path(cr);
            cairo_append_path(cr, prepared.arrow.get());
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
            cairo_set_source_rgba(cr, 0, 0, 0, o);
            cairo_fill_preserve(cr);
            cairo_set_source_rgba(cr, 1, 1, 1, o);
            cairo_set_line_width(cr, 1.6);
            cairo_set_miter_limit(cr, 4);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
            cairo_stroke(cr);
            cairo_restore(cr);
        }
    }
}

}  // namespace

std::optional<MarksPatch> draw_marks_patch(const PreparedFrame& prepared, const FrameLayout& layout, uint32_t width,
                                           uint32_t height) {
    double left = width, top = height, right = 0, bottom = 0;
    auto add = [&](double x0, double y0, double x1, double y1) {
        left = std::min(left, x0);
        top = std::min(top, y0);
        right = std::max(right, x1);
        bottom = std::max(bottom, y1);
    };
    if (layout.ripple) {
        const Ripple& ring = *layout.ripple;
        if (finite(ring.x) && finite(ring.y) && finite(ring.radius) && finite(ring.opacity)) {
            // The outer stroke's half width and a pixel of the edge's smoothing beyond it.
            const double reach = std::max(double(ring.radius), 0.5) + (2 + std::max(0.14 * ring.radius, 1.0)) / 2 + 2;
            add(ring.x - reach, ring.y - reach, ring.x + reach, ring.y + reach);
        }
    }
    if (layout.cursor && !prepared.arrow.empty()) {
        const CursorMark& pointer = *layout.cursor;
        const double s = double(pointer.height) / kArrowUnits;
        // The arrow's points lie within 1..17 × 1..25.6 of its units, its outline 0.8 beyond.
        if (finite(pointer.x) && finite(pointer.y) && std::isfinite(s) && s > 0)
            add(pointer.x - 2 * s - 2, pointer.y - 2 * s - 2, pointer.x + 19 * s + 2, pointer.y + 28 * s + 2);
    }
    left = std::max(left, 0.0);
    top = std::max(top, 0.0);
    right = std::min(right, double(width));
    bottom = std::min(bottom, double(height));
    if (!(right > left && bottom > top)) return std::nullopt;
    const auto x0 = static_cast<uint32_t>(left) & ~1u, y0 = static_cast<uint32_t>(top) & ~1u;
    const uint32_t x1 = std::min((static_cast<uint32_t>(std::ceil(right)) + 1) & ~1u, width & ~1u);
    const uint32_t y1 = std::min((static_cast<uint32_t>(std::ceil(bottom)) + 1) & ~1u, height & ~1u);
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    auto pixels = PixelBuffer::create(x1 - x0, y1 - y0);
    if (!pixels) return std::nullopt;
    {
        Context c(pixels->surface());
        // Moved by whole pixels: the marks cover the patch's pixels as they would the frame's.
        cairo_translate(c.cr, -double(x0), -double(y0));
        draw_marks(c.cr, prepared, layout);
    }
    cairo_surface_flush(pixels->surface());
    return MarksPatch{std::move(*pixels), x0, y0};
}

void compose_frame(const PreparedFrame& prepared, const FrameLayout& layout, const PixelBuffer& source,
                   PixelBuffer& output) {
    cairo_surface_flush(output.surface());
    const uint32_t width = output.width();
    const uint32_t height = output.height();
    if (width != prepared.background.width() || height != prepared.background.height() ||
        prepared.mask_layout.rows.size() != height) {
        // Not a size this preparation was made for: the frame stays empty rather than half drawn.
        std::memset(output.data(), 0, output.size());
        output.mark_dirty();
        return;
    }

    const auto [sx, sy, tx, ty, draw_source] = source_mapping(layout, source.width(), source.height());

    // The background, except where the recording will cover it fully: between the end of one
    // row's inside and the start of the next row's the bytes are contiguous, so one copy each.
    const uint8_t* from = prepared.background.data();
    uint8_t* to = output.data();
    if (!draw_source) {
        std::memcpy(to, from, output.size());
    } else {
        size_t start = 0;
        for (uint32_t y = 0; y < height; ++y) {
            const MaskRow& row = prepared.mask_layout.rows[y];
            if (row.full_right <= row.full_left) continue;
            const size_t begin = (size_t{y} * width + row.full_left) * 4;
            std::memcpy(to + start, from + start, begin - start);
            start = (size_t{y} * width + row.full_right) * 4;
        }
        std::memcpy(to + start, from + start, output.size() - start);
    }
    // The fully covered inside takes the recording's pixels as they are (the frame is opaque).
    if (draw_source) draw_scaled(source, sx, sy, tx, ty, prepared.mask_layout.inside, output);
    output.mark_dirty();

    Context c(output.surface());
    cairo_t* cr = c.cr;
    if (draw_source) {
        auto set_source = [&] {
            cairo_translate(cr, tx, ty);
            cairo_scale(cr, sx, sy);
            cairo_set_source_surface(cr, source.surface(), 0, 0);
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
            cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
            cairo_identity_matrix(cr);
        };
        if (!prepared.mask_layout.rim.empty()) {
            // A surface of this call's own over the shared mask bytes: the rasteriser keeps
            // unsynchronised state on a surface it draws from, and frames may be composed on
            // several threads from one preparation.
            const CoverageMask& mask = prepared.content_mask;
            cairo_surface_t* coverage = cairo_image_surface_create_for_data(
                const_cast<uint8_t*>(mask.data()), CAIRO_FORMAT_A8, static_cast<int>(mask.width()),
                static_cast<int>(mask.height()), static_cast<int>(mask.stride()));
            cairo_save(cr);
            clip_to(cr, prepared.mask_layout.rim);
            set_source();
            cairo_mask_surface(cr, coverage, 0, 0);
            cairo_restore(cr);
            cairo_surface_destroy(coverage);
        }
    }

    draw_marks(cr, prepared, layout);
    cairo_surface_flush(output.surface());
}

}  // namespace vesperlark::render
