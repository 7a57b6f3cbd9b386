/*
 * Paints what stays the same once into a PreparedFrame, then builds each output picture from it.
 * The rounded box's mask is split into row spans and rectangles, so the recording is scaled
 * straight into the fully covered inside and only the rim is blended through the mask by Cairo.
 * The ring and pointer go on last, over the whole frame or over a small transparent patch, through
 * the same drawing code. Composing only reads the prepared frame, and direct writes to the
 * output's bytes sit between Cairo's flush and dirty calls.
 */
#include "render/compose.hpp"

#include "render/drawing.hpp"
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

using drawing::Context;

bool finite(float v) { return std::isfinite(v); }

// Adds the rectangles of consecutive rows with the same span as one rectangle each.
void merge_rows(std::vector<PixelRect>& out, uint32_t y, uint32_t left, uint32_t right) {
    // An empty span adds nothing, so callers can pass both rim ends of a row without checking
    // whether either exists.
    if (right <= left) return;
    // Look back over the rectangles that ended on the previous row for one of the same span.
    for (auto it = out.rbegin(); it != out.rend() && it->bottom == y; ++it)
        if (it->left == left && it->right == right) {
            // Works only because rows arrive from top to bottom: span 3..7 on rows 4, 5 and 6
            // becomes one rectangle with top 4 and bottom 7.
            it->bottom = y + 1;
            return;
        }
    out.push_back({left, y, right, y + 1});
}

// Intersects the current clip, so the caller restores it afterwards. An empty list would clip
// everything away.
void clip_to(cairo_t* cr, const std::vector<PixelRect>& rects) {
    cairo_new_path(cr);
    for (const PixelRect& r : rects) cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
    cairo_clip(cr);
}

}  // namespace

// Splits each mask row into its full run and its partly covered ends. A row of 0 0 80 255 255 90 0
// has any 2..6 and full 3..5, giving inside 3..5 and rim 2..3 and 5..6.
MaskLayout mask_layout(const CoverageMask& mask) {
    MaskLayout layout;
    layout.rows.resize(mask.height());
    const uint32_t width = mask.width();
    for (uint32_t y = 0; y < mask.height(); ++y) {
        const uint8_t* row = mask.row(y);
        MaskRow& span = layout.rows[y];
        uint32_t first = 0;
        while (first < width && row[first] == 0) ++first;
        // A row outside the box keeps its zeros, which read as empty spans.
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
        // A row such as 255 200 255 passes the end searches but has a gap; taking it as inside
        // would lose the partial coverage in the middle.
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

// Gives "M1 1 L1 22 L6.5 16.8 " and so on, closed by Z. Built from the same points as the Cairo
// path, so the two shapes agree.
std::string cursor_arrow_svg_path() {
    std::string out;
    for (size_t i = 0; i < kArrow.size(); ++i) {
        out += i == 0 ? 'M' : 'L';
        // Kept as float so that to_chars writes the shortest text that reads back as that float,
        // "16.8" rather than a long double expansion; it also ignores the locale's decimal sign.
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

base::Result<PreparedFrame> prepare_frame_for(const core::Style& style, const FrameLayout& first, uint32_t width,
                                              uint32_t height, const PixelBuffer* picture) {
    const Rect box = first.content;
    float r = first.radius;
    // The comparisons are negated so that a NaN radius is replaced too. A radius of 30 on a 100 ×
    // 40 box becomes 20, half the shorter side.
    if (!(r <= box.w / 2)) r = box.w / 2;
    if (!(r <= box.h / 2)) r = box.h / 2;
    if (!(r >= 0)) r = 0;
    if (!(box.w > 0 && box.h > 0) || !finite(box.x) || !finite(box.y) || !finite(box.w) || !finite(box.h))
        return base::fail(std::string(kNoSize));

    auto background = draw_background(style.background, box, r, first.shadow, width, height, picture);
    if (!background) return base::fail(std::string(kBadFrameSize));
    auto content_mask = drawing::fill_mask(width, height, box, r, 0);
    if (!content_mask) return base::fail(std::string(kBadFrameSize));

    // Cairo builds paths only on a context, so the background's is borrowed. Nothing is filled or
    // stroked, and the path is cleared afterwards, so the background's pixels stay as drawn.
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
    // A failed copy is reported through the path's status. Until Path takes it over in the return
    // below, the arrow has to be destroyed by hand.
    if (!arrow || arrow->status != CAIRO_STATUS_SUCCESS) {
        if (arrow) cairo_path_destroy(arrow);
        return base::fail(std::string(kNoCursor));
    }
    // Computed before the return, where the mask is moved from.
    MaskLayout spans = mask_layout(*content_mask);
    return PreparedFrame{std::move(*background), std::move(*content_mask), Path(arrow), std::move(spans)};
}

// The background's shadow and the mask come from the layout at time 0 and are not rebuilt for
// later frames.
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
            // For a radius of 20 the white line is 2.8 wide and the dark one under it 4.8, leaving
            // a dark edge one pixel wide on either side.
            const double line = std::max(0.14 * rho, 1.0);
            cairo_new_path(cr);
            cairo_arc(cr, ring.x, ring.y, std::max(rho, 0.5), 0, 2 * M_PI);
            cairo_set_miter_limit(cr, 4);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
            cairo_set_source_rgba(cr, 0, 0, 0, 0.35 * ring.opacity);
            cairo_set_line_width(cr, 2 + line);
            // Keeps the circle's path for the white stroke that follows.
            cairo_stroke_preserve(cr);
            cairo_set_source_rgba(cr, 1, 1, 1, 0.9 * ring.opacity);
            cairo_set_line_width(cr, line);
            cairo_stroke(cr);
        }
    }

    if (layout.cursor && !prepared.arrow.empty()) {
        const CursorMark& pointer = *layout.cursor;
        // A height of 56 gives a scale of 2, which puts the arrow's first point (1, 1) two pixels
        // right of and below the pointer's position.
        const double s = double(pointer.height) / kArrowUnits;
        // A zero or non-finite scale would put the Cairo context into an error state, and later
        // drawing on it would be ignored.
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
            // Measured in arrow units, so the outline grows with the pointer. Stroked after the
            // fill, its inner half covers the black edge.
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

// Finds a box around the visible marks, cuts it to the frame, widens it to even edges and draws
// only there. The conditions and sizes here must follow those in draw_marks, or marks would be cut
// off.
std::optional<MarksPatch> draw_marks_patch(const PreparedFrame& prepared, const FrameLayout& layout, uint32_t width,
                                           uint32_t height) {
    // Starts inside out, so with no mark added the right stays below the left and the result is
    // none.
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
    // Cutting to the frame comes before the conversions to unsigned, which are undefined for
    // negative numbers.
    left = std::max(left, 0.0);
    top = std::max(top, 0.0);
    right = std::min(right, double(width));
    bottom = std::min(bottom, double(height));
    if (!(right > left && bottom > top)) return std::nullopt;
    // Rounds outward to even pixels, as lay_marks_over works on 2 × 2 chroma blocks and refuses
    // odd patches: 13.4..50.2 becomes 12..52. With an odd width of 101 the patch ends at 100.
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
    // Pending Cairo drawing must reach memory before the bytes are written directly.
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
        // Byte offset where the next background copy begins. With a width of 10 and full runs 3..7
        // on rows 0 and 1, the copies are bytes 0..12, 28..52 and 68 to the end. The skipped bytes
        // keep the output's old contents until draw_scaled fills them.
        size_t start = 0;
        for (uint32_t y = 0; y < height; ++y) {
            const MaskRow& row = prepared.mask_layout.rows[y];
            // A row without a full run stays in the pending copy, so its rim pixels have
            // background to blend with.
            if (row.full_right <= row.full_left) continue;
            const size_t begin = (size_t{y} * width + row.full_left) * 4;
            std::memcpy(to + start, from + start, begin - start);
            start = (size_t{y} * width + row.full_right) * 4;
        }
        std::memcpy(to + start, from + start, output.size() - start);
    }
    // The fully covered inside takes the recording's pixels as they are (the frame is opaque).
    if (draw_source) draw_scaled(source, sx, sy, tx, ty, prepared.mask_layout.inside, output);
    // Tells Cairo the bytes changed behind its back, before it draws on them again.
    output.mark_dirty();

    Context c(output.surface());
    cairo_t* cr = c.cr;
    if (draw_source) {
        // Cairo fixes a source's placement by the matrix in force when it is set. Resetting the
        // matrix afterwards keeps the scaling on the source while the mask stays aligned to output
        // pixels.
        auto set_source = [&] {
            cairo_translate(cr, tx, ty);
            cairo_scale(cr, sx, sy);
            cairo_set_source_surface(cr, source.surface(), 0, 0);
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
            // Samples past the recording's border repeat its edge pixel; otherwise they would mix
            // in transparency and let the background show through.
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
            // Limits the blend to the rim, leaving the inside as draw_scaled wrote it.
            clip_to(cr, prepared.mask_layout.rim);
            set_source();
            cairo_mask_surface(cr, coverage, 0, 0);
            cairo_restore(cr);
            // Frees only the wrapper; the bytes belong to the prepared mask, which must outlive
            // this surface.
            cairo_surface_destroy(coverage);
        }
    }

    // The rim's clip is already restored, so marks can extend beyond the content box.
    draw_marks(cr, prepared, layout);
    cairo_surface_flush(output.surface());
}

}  // namespace vesperlark::render
