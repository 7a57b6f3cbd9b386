#include "base/json_number.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace base::json {
namespace {

// Lays out the digits of std::to_chars' shortest scientific form ("d.ddde±XX"), written into
// a local buffer and appended once: this runs for every number of a frame track.
void lay_out(std::string& out, const char* text, const char* end) {
    char buf[64];
    char* o = buf;
    const char* p = text;
    if (*p == '-') {
        *o++ = '-';
        ++p;
    }
    const char* e = end - 1;
    while (*e != 'e') --e;
    int exponent = 0;
    for (const char* q = e + 2; q < end; ++q) exponent = exponent * 10 + (*q - '0');
    if (e[1] == '-') exponent = -exponent;
    char digits[32];
    int count = 0;
    digits[count++] = p[0];
    for (const char* q = p + 2; q < e; ++q) digits[count++] = *q;  // p[1] is the point, when any

    auto put = [&](const char* from, int n) {
        std::memcpy(o, from, static_cast<size_t>(n));
        o += n;
    };
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            *o++ = '0';
            *o++ = '.';
            for (int i = 0; i < -exponent - 1; ++i) *o++ = '0';
            put(digits, count);
        } else if (count <= exponent + 1) {
            put(digits, count);
            for (int i = 0; i < exponent + 1 - count; ++i) *o++ = '0';
            *o++ = '.';
            *o++ = '0';
        } else {
            put(digits, exponent + 1);
            *o++ = '.';
            put(digits + exponent + 1, count - exponent - 1);
        }
        out.append(buf, static_cast<size_t>(o - buf));
        return;
    }
    *o++ = digits[0];
    if (count > 1) {
        *o++ = '.';
        put(digits + 1, count - 1);
    }
    *o++ = 'e';
    *o++ = exponent < 0 ? '-' : '+';
    int magnitude = std::abs(exponent);
    if (magnitude < 10) *o++ = '0';
    auto [exp_end, ec] = std::to_chars(o, buf + sizeof buf, magnitude);
    (void)ec;
    o = exp_end;
    out.append(buf, static_cast<size_t>(o - buf));
}

template <class F>
void append_float(std::string& out, F value) {
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    if (value == 0) {
        out.append(std::signbit(value) ? "-0.0" : "0.0");
        return;
    }
    // Whole values below 2^24 (f32) or 2^53 (f64) are exact integers whose digits are their
    // shortest form; they are common in frame tracks and skip the general path.
    constexpr F exact = std::is_same_v<F, float> ? F(16777216.0f) : F(9007199254740992.0);
    if (std::fabs(value) < exact && value == std::trunc(value)) {
        char text[32];
        auto [end, ec] = std::to_chars(text, text + sizeof text - 2, static_cast<int64_t>(value));
        (void)ec;
        *end++ = '.';
        *end++ = '0';
        out.append(text, static_cast<size_t>(end - text));
        return;
    }
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
    (void)ec;
    lay_out(out, text, end);
}

}  // namespace

void append_f64(std::string& out, double value) { append_float(out, value); }
void append_f32(std::string& out, float value) { append_float(out, value); }

std::string format_f64(double value) {
    std::string out;
    append_f64(out, value);
    return out;
}

std::string format_f32(float value) {
    std::string out;
    append_f32(out, value);
    return out;
}

}  // namespace base::json
