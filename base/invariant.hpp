#pragma once
// A broken promise between two parts of the program, such as a buffer of the wrong size handed
// to a pixel kernel: no caller can recover from it, and going on would read or write past the
// buffer or leave a picture half made, so the program stops at once and says where.

#include <source_location>

namespace base {

[[noreturn]] void broken_invariant(const char* what, std::source_location where = std::source_location::current());

inline void expect(bool holds, const char* what, std::source_location where = std::source_location::current()) {
    if (!holds) [[unlikely]]
        broken_invariant(what, where);
}

}  // namespace base
