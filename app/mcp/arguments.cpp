/*
 * Each reader looks a key up in the call's arguments and gives an empty result when the value is
 * missing or of another type, so handlers choose their own default or refusal. Strings and lists
 * come back as views into the arguments and must not outlive them. The remaining functions write
 * numbers for answer sentences, round them, and test text for NUL.
 */
#include "app/mcp/arguments.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace vesperlark::mcp {

using base::json::Value;

std::optional<double> number_arg(const Value& arguments, std::string_view key) {
    const Value* value = arguments.find(key);
    if (!value || !value->is_number()) return std::nullopt;
    return value->as_double();
}

const std::string* string_arg(const Value& arguments, std::string_view key) { return arguments.string_at(key); }

std::optional<bool> bool_arg(const Value& arguments, std::string_view key) {
    const Value* value = arguments.find(key);
    if (!value || !value->is_bool()) return std::nullopt;
    return value->as_bool();
}

// An empty optional compares unequal to true, so a missing key, a string or a number all give
// false.
bool flag_arg(const Value& arguments, std::string_view key) { return bool_arg(arguments, key) == true; }

std::span<const Value> list_arg(const Value& arguments, std::string_view key) {
    const Value* value = arguments.find(key);
    if (!value || !value->is_array()) return {};
    return value->as_array();
}

std::optional<uint64_t> item_number(const Value* value) {
    // Non-negative integers without fraction or exponent are the only ones read as unsigned.
    if (!value || value->type() != Value::Type::UInt) return std::nullopt;
    return value->as_uint();
}

std::string seconds_text(double seconds) {
    if (std::isnan(seconds)) return "NaN";
    if (std::isinf(seconds)) return seconds > 0 ? "inf" : "-inf";
    // Fixed notation with no precision asked is the shortest form that reads back the same.
    char buffer[400];
    // The longest fixed forms, over 300 digits for the largest and smallest doubles, still fit the
    // 400-character buffer.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    if (ec != std::errc()) return fmt::format("{}", seconds);
    return std::string(buffer, end);
}

std::string one_decimal_text(double seconds) { return fmt::format("{:.1f}", seconds); }

std::string list_text(std::span<const uint32_t> values) { return fmt::format("[{}]", fmt::join(values, ", ")); }

// For example 2.25 becomes 22.5, then 23, then 2.3; -2.25 gives -2.3.
double round1(double x) { return std::round(x * 10) / 10; }

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace vesperlark::mcp
