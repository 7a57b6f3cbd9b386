/*
 * Writes numbers as plain decimal text or as minutes and seconds, with a zero text for values that
 * have no such form.
 */
#include "app/editor/numbers.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>

namespace vesperlark::editor {

std::string plain_f32(float value) {
    // Negative zero ends here too, so "-0" is not written.
    if (!std::isfinite(value) || value == 0) return "0";
    char buffer[96];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    return std::string(buffer, end);
}

std::string length_text(double seconds) {
    if (!(seconds > 0) || !std::isfinite(seconds)) return "0:00";
    auto whole = static_cast<uint64_t>(std::floor(seconds));
    // 125.9 is floored to 125 and gives "2:05".
    return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

}  // namespace vesperlark::editor
