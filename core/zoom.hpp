#pragma once
// Zooms and hidden areas: the two timed lists of a project that act on the picture.
// Times are recording seconds; positions and sizes are fractions of the recorded picture.

#include <vector>

#include "base/json_record.hpp"
#include "core/cursor.hpp"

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
    bool operator==(const Mask&) const = default;
};

// Zooms made from clicks: each click opens lead seconds before it and holds hold seconds after;
// clicks closer than merge_gap join one zoom focused on their mean position.
std::vector<Zoom> suggest_zooms(const std::vector<Click>& clicks, double duration, double lead, double hold,
                                double merge_gap, float scale);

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
