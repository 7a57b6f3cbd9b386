/*
 * Writes a double as fixed decimal text with std::to_chars, giving "0" for infinities, NaN and
 * zeros of either sign.
 */
#include "ui/format.hpp"

#include <charconv>
#include <cmath>

namespace ui {

std::string plain_number(double value) {
    if (!std::isfinite(value)) return "0";
    if (value == 0) return "0";  // also -0
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    return std::string(buffer, end);
}

}  // namespace ui
