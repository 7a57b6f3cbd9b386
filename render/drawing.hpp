#pragma once
// Used inside this module only: what the composition and the background both draw with, the
// rasteriser's context and the rounded content box (the content mask is one fill of it, the
// shadow another, moved down).

#include <cairo.h>

#include <cstdint>
#include <optional>

#include "render/pixels.hpp"
#include "render/scene.hpp"

namespace vesperlark::render::drawing {

inline constexpr double kKappa = 0.5522848;  // cubic control distance of a quarter circle

// A cairo_t that is destroyed with its scope.
struct Context {
    explicit Context(cairo_surface_t* surface) : cr(cairo_create(surface)) {}
    ~Context() { cairo_destroy(cr); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    bool ok() const { return cairo_status(cr) == CAIRO_STATUS_SUCCESS; }
    cairo_t* cr;
};

inline void add_content_path(cairo_t* cr, double x, double y, double w, double h, double r) {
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

// Fills the content path into a new mask of the output size, moved down by dy.
inline std::optional<CoverageMask> fill_mask(uint32_t width, uint32_t height, const Rect& box, double r, double dy) {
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

}  // namespace vesperlark::render::drawing
