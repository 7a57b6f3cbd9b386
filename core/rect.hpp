#pragma once
// A rectangle of four single-precision numbers: left, top, width, height. Fractions of the
// recorded picture for zooms and hidden areas, output pixels for the frame track's content box.

#include "base/json_record.hpp"

namespace vesperlark::core {

struct Rect {
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
    bool operator==(const Rect&) const = default;
};

}  // namespace vesperlark::core

template <>
struct base::json::Record<vesperlark::core::Rect> {
    using R = vesperlark::core::Rect;
    static constexpr std::string_view name = "struct Rect";
    static const auto& fields() {
        static const auto table = std::make_tuple(required("x", &R::x), required("y", &R::y), required("w", &R::w),
                                                  required("h", &R::h));
        return table;
    }
};
