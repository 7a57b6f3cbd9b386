#include "base/json_number.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace base::json {
namespace {

// Lays out the digits of std::to_chars' shortest scientific form ("d.ddde±XX").
void lay_out(std::string& out, const char* text, size_t length) {
    const char* end = text + length;
    const char* p = text;
    if (*p == '-') {
        out.push_back('-');
        ++p;
    }
    const char* e = static_cast<const char*>(std::memchr(p, 'e', end - p));
    char digits[32];
    int count = 0;
    for (const char* q = p; q < e; ++q)
        if (*q != '.') digits[count++] = *q;
    int exponent = std::atoi(e + 1);
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            out.append("0.");
            out.append(static_cast<size_t>(-exponent - 1), '0');
            out.append(digits, count);
        } else if (count <= exponent + 1) {
            out.append(digits, count);
            out.append(static_cast<size_t>(exponent + 1 - count), '0');
            out.append(".0");
        } else {
            out.append(digits, exponent + 1);
            out.push_back('.');
            out.append(digits + exponent + 1, count - exponent - 1);
        }
        return;
    }
    out.push_back(digits[0]);
    if (count > 1) {
        out.push_back('.');
        out.append(digits + 1, count - 1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    int magnitude = std::abs(exponent);
    if (magnitude < 10) out.push_back('0');
    char exp_text[8];
    auto [exp_end, ec] = std::to_chars(exp_text, exp_text + sizeof exp_text, magnitude);
    (void)ec;
    out.append(exp_text, exp_end);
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
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::scientific);
    (void)ec;
    *end = '\0';
    lay_out(out, text, static_cast<size_t>(end - text));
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
