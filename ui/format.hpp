#pragma once
// Numbers as the page's attributes and styles write them.

#include <string>

namespace ui {

// The shortest decimal text that reads back as the same double, never with an exponent and
// without a fraction when whole: 12.5, 3, 0.1, 4.803847577293368.
std::string plain_number(double value);

}  // namespace ui
