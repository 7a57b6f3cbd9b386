#pragma once
// Shortest decimal forms of floating-point numbers as the take's JSON files write them:
// the fewest digits that read back to the same value at the number's own width, laid out
// plainly for 1e-4 <= |v| < 1e16 (whole values keep ".0"), else as d.ddde±XX.
// Non-finite values are written as null.

#include <string>

namespace base::json {

void append_f64(std::string& out, double value);
void append_f32(std::string& out, float value);

std::string format_f64(double value);
std::string format_f32(float value);

}  // namespace base::json
