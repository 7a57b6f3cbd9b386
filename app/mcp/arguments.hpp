#pragma once
// Reading a tool call's arguments leniently, as every tool does: a key that is missing or holds
// another JSON type than the one expected counts as not given. And the forms of numbers inside
// answer sentences.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json_value.hpp"

namespace vesperlark::mcp {

// Any JSON number, as a 64-bit float.
std::optional<double> number_arg(const base::json::Value& arguments, std::string_view key);
// A JSON string.
const std::string* string_arg(const base::json::Value& arguments, std::string_view key);
// Only the JSON values true and false.
std::optional<bool> bool_arg(const base::json::Value& arguments, std::string_view key);
// True only for the JSON value true.
bool flag_arg(const base::json::Value& arguments, std::string_view key);
// The entries of a JSON array; none when the value is missing or not an array.
std::span<const base::json::Value> list_arg(const base::json::Value& arguments, std::string_view key);

// A non-negative JSON integer written without fraction or exponent.
std::optional<uint64_t> item_number(const base::json::Value* value);

// Seconds inside a sentence: the shortest decimal form that reads back as the same 64-bit
// float, without exponent, and without a decimal point for a whole number (12, 12.5).
std::string seconds_text(double seconds);
// The same number with exactly one decimal (60.0, 12.3).
std::string one_decimal_text(double seconds);
// Whole numbers in square brackets, separated by a comma and a blank: [30, 60].
std::string list_text(std::span<const uint32_t> values);

// Rounded half away from zero to one decimal, in 64-bit floats.
double round1(double x);

// True when the text holds a NUL character, which no file name can hold.
bool has_nul(std::string_view text);

}  // namespace vesperlark::mcp
