#pragma once
// How the take model treats floating-point numbers, in one place so that every algorithm
// agrees: min and max that ignore a NaN argument, a clamp that never has undefined behaviour,
// the total order used for sorting, and conversions to whole numbers that saturate.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace vesperlark::core {

// The smaller / larger of two numbers; when one of them is NaN the other one.
inline double min_of(double a, double b) { return std::fmin(a, b); }
inline double max_of(double a, double b) { return std::fmax(a, b); }
inline float min_of(float a, float b) { return std::fmin(a, b); }
inline float max_of(float a, float b) { return std::fmax(a, b); }

// x limited to [lo, hi]: below lo gives lo, above hi gives hi, NaN stays NaN. Callers keep
// lo <= hi; should they cross, the answer is still one of the three values, never undefined.
template <class F>
F clamp_to(F x, F lo, F hi) {
    if (x < lo) return lo;
    if (x > hi) return hi;
    return x;
}

// The IEEE total order: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
inline int64_t total_order_key(double v) {
    int64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits ^ static_cast<int64_t>(static_cast<uint64_t>(bits >> 63) >> 1);
}
inline int32_t total_order_key(float v) {
    int32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits ^ static_cast<int32_t>(static_cast<uint32_t>(bits >> 31) >> 1);
}
inline bool total_less(double a, double b) { return total_order_key(a) < total_order_key(b); }
inline bool total_less(float a, float b) { return total_order_key(a) < total_order_key(b); }

// A number as a whole count: NaN and anything below 0 give 0, anything too large the largest
// count. Truncates toward zero; round or floor first where that is meant.
inline uint64_t saturating_u64(double v) {
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(v);
}

}  // namespace vesperlark::core
