/*
 * Prints where a promise broke and which one to stderr, flushes that, then aborts without
 * returning.
 */
#include "base/invariant.hpp"

#include <cstdio>
#include <cstdlib>

namespace base {

void broken_invariant(const char* what, std::source_location where) {
    std::fprintf(stderr, "%s:%u: %s: broken invariant: %s\n", where.file_name(), unsigned(where.line()),
                 where.function_name(), what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace base
