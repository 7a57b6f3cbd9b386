#pragma once
// Zooms and hidden areas: the two timed lists of a project that act on the picture.
// Times are recording seconds; positions and sizes are fractions of the recorded picture.

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "base/json_record.hpp"
#include "core/cursor.hpp"
#include "core/rect.hpp"

namespace vesperlark::core {

struct Zoom {
    double start = 0;  // the zoom covers start <= t < end
    double end = 0;
    float scale = 1;   // 1 or more
    float x = 0.5f;    // focus
    float y = 0.5f;
    bool operator==(const Zoom&) const = default;
};

enum class Cover { Solid, Blur };

struct Mask {
    double start = 0;
    double end = 0;
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
    Cover cover = Cover::Solid;

    // A hidden area with its times set as set_mask_times and its rectangle as set_mask_rect
    // sets them.
    static Mask create(double start, double end, Rect rect, Cover cover, double duration);

    bool operator==(const Mask&) const = default;
};

// Keeps the area at least 0.1 s long and inside [0, duration] (unless the recording is shorter).
void set_mask_times(Mask& mask, double start, double end, double duration);
// Sizes clamped to [0.005, 1] first, then the position so the rectangle stays in the picture.
void set_mask_rect(Mask& mask, float x, float y, float w, float h);

// Moves zoom i between its neighbours, at least 0.3 s long where they leave room (the whole
// gap where they don't). An index outside the list changes nothing.
void set_zoom_times(std::vector<Zoom>& zooms, size_t i, double start, double end, double duration);
// Inserts in start order, shortened to end where the next zoom starts; refused when it would
// start inside the zoom before or end up shorter than 0.3 s. Gives (inserted, position).
std::pair<bool, size_t> insert_zoom(std::vector<Zoom>& zooms, Zoom zoom);

// Zooms made from clicks: each click opens lead seconds before it and holds hold seconds after;
// clicks closer than merge_gap join one zoom focused on their mean position.
std::vector<Zoom> suggest_zooms(const std::vector<Click>& clicks, double duration, double lead, double hold,
                                double merge_gap, float scale);

// The visible part of the picture at recording time t: the whole picture outside every zoom;
// inside one, a part of the picture's own shape (the same fraction of its width and height)
// that eases towards the zoom's focus and back. No writer stores a scale below 1 or one that
// is not finite; read from a hand-edited file, NaN and anything below 1 count as 1 and +inf as
// the largest finite scale, so the rectangle always lies inside the picture.
Rect zoom_rect_at(std::span<const Zoom> zooms, double t);

}  // namespace vesperlark::core

template <>
struct base::json::Record<vesperlark::core::Zoom> {
    using Z = vesperlark::core::Zoom;
    static constexpr std::string_view name = "struct Zoom";
    static const auto& fields() {
        static const auto table = std::make_tuple(required("start", &Z::start), required("end", &Z::end),
                                                  required("scale", &Z::scale), required("x", &Z::x),
                                                  required("y", &Z::y));
        return table;
    }
};

template <>
struct base::json::Enum<vesperlark::core::Cover> {
    static constexpr std::string_view name = "enum Cover";
    static constexpr std::array<std::pair<std::string_view, vesperlark::core::Cover>, 2> variants{
        {{"Solid", vesperlark::core::Cover::Solid}, {"Blur", vesperlark::core::Cover::Blur}}};
};

template <>
struct base::json::Record<vesperlark::core::Mask> {
    using M = vesperlark::core::Mask;
    static constexpr std::string_view name = "struct Mask";
    static const auto& fields() {
        static const auto table = std::make_tuple(required("start", &M::start), required("end", &M::end),
                                                  required("x", &M::x), required("y", &M::y), required("w", &M::w),
                                                  required("h", &M::h), optional("cover", &M::cover));
        return table;
    }
};
