/*
 * Answers false at once, without looking at the window it is given.
 */
#include "platform/capture_exclusion.hpp"

namespace platform {

bool exclude_from_capture(unsigned long) { return false; }

}  // namespace platform
