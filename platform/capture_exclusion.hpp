#pragma once
// Keeping a window of ours out of screen captures. X11 has no such attribute: a compositor or
// capturing client sees every mapped window, so the request is always refused here and the
// window shows in recordings.

namespace platform {

// Whether the system can keep a window of ours out of captures at all.
inline constexpr bool can_exclude_from_capture = false;

// Asks that the native window be left out of captures; false when the system can't.
bool exclude_from_capture(unsigned long native_window);

}  // namespace platform
