#pragma once
// Numbers as the editor writes them into the page: the shortest plain decimal text that reads
// back as the same number, never with an exponent, at the number's own width.

#include <string>

#include "ui/format.hpp"

namespace vesperlark::editor {

// Single precision: 0.25f × 100 gives "25".
std::string plain_f32(float value);
inline std::string plain_f64(double value) { return ui::plain_number(value); }
inline std::string percent_f64(double value) { return plain_f64(value) + "%"; }
inline std::string percent_f32(float value) { return plain_f32(value) + "%"; }

// "{}:{:02}": whole minutes (not wrapped into hours) and seconds; 0:00 for a length that is
// not a positive finite number.
std::string length_text(double seconds);

}  // namespace vesperlark::editor
