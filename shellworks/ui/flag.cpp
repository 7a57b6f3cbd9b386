/*
 * Draws region flags as SVG on a 30 by 20 grid, from a full-size field with shapes laid over it in
 * order.
 */
#include "shellworks/ui/flag.hpp"

#include <cmath>
#include <numbers>

#include "ui/format.hpp"

namespace shellworks::views::flag {

using ui::el;
using ui::Element;
using ui::plain_number;

namespace {

// Ten corners around the origin, the first tip one unit up, so a scale factor is also the star's
// radius.
constexpr const char* star_points = "0,-1 0.24,-0.32 0.95,-0.31 0.38,0.12 0.59,0.81 0,0.4 -0.59,0.81 -0.38,0.12 -0.95,-0.31 -0.24,-0.32";

Element field(const char* fill) { return el("rect").attr("width", "30").attr("height", "20").attr("fill", fill); }

Element star(std::string transform) {
    return el("polygon").attr("points", star_points).attr("fill", "#FFFF00").attr("transform", std::move(transform));
}

}  // namespace

Element RegionFlag(const RegionFlagProps& p) {
    Element svg = el("svg").cls("kit-flag").attr("viewBox", "0 0 30 20").attr("aria-hidden", "true");
    if (p.region == "europe") {
        svg(field("#003399"));
        for (int j = 0; j < 12; ++j) {
            // Twelve steps of 30 degrees, clockwise from the top, since y grows downwards in SVG:
            // j = 0 gives (15, 4), j = 3 gives (21, 10).
            double a = j * std::numbers::pi / 6;
            svg(el("circle")
                    .attr("cx", plain_number(15 + 6 * std::sin(a)))
                    .attr("cy", plain_number(10 - 6 * std::cos(a)))
                    .attr("r", "0.9")
                    .attr("fill", "#FFCC00"));
        }
    } else if (p.region == "usa") {
        svg(field("#fff"));
        // Seven red stripes, each 20/13 high, leave six white gaps; the last starts at 240/13 and
        // ends exactly at 20.
        for (int i = 0; i < 7; ++i)
            svg(el("rect")
                    .attr("y", plain_number(i * 40.0 / 13))
                    .attr("width", "30")
                    .attr("height", plain_number(20.0 / 13))
                    .attr("fill", "#B22234"));
        // 140/13 is the height of seven stripes.
        svg(el("rect").attr("width", "12").attr("height", plain_number(140.0 / 13)).attr("fill", "#3C3B6E"));
    } else if (p.region == "china") {
        svg(field("#EE1C25"), star("translate(5 5) scale(3)"));
        for (auto [x, y] : {std::pair{10, 2}, {12, 4}, {12, 7}, {10, 9}})
            svg(star("translate(" + plain_number(x) + " " + plain_number(y) + ")"));
    } else {
        // An unknown or empty region gets a plain grey field.
        svg(field("#888"));
    }
    return svg;
}

}  // namespace shellworks::views::flag
