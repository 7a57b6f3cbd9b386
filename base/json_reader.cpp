/*
 * Reads JSON as a pull parser: the caller asks for the value it expects and the reader checks the
 * syntax on the way, moving p_ forward through the caller's text. Containers are opened with
 * begin_object or begin_array, then next_key or next_element is called until done, with one value
 * read or skipped after each; finish checks that nothing follows. The first failure is kept with
 * its line and column, and the reads after it return false. Strings come back as views into the
 * text or into the shared scratch_, so the text must outlive the reader's use.
 */
#include "base/json_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/json_number.hpp"

namespace base::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the valid UTF-8 sequence at p (0 when invalid), ASCII excluded by the caller.
size_t utf8_length(const unsigned char* p, const unsigned char* end) {
    unsigned char c = p[0];
    size_t n;
    uint32_t cp;
    // C0 and C1 could only start overlong two-byte forms, and lead bytes above F4 only code points
    // past 10FFFF, so neither is accepted.
    if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
    else return 0;
    // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
    // is invalid and not read past.
    if (static_cast<size_t>(end - p) < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Rejects what the lead byte alone doesn't show: overlong forms, surrogates and values past
    // 10FFFF. For example ED A0 80 decodes to D800 and is refused, while E2 82 AC gives 20AC and
    // passes.
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return n;
}

// Expects a code point up to 10FFFF that is no surrogate; parse_string_slow joins or refuses
// surrogates first. As an example, E9 becomes C3 (C0 | 3) and A9 (80 | 29).
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// The wording depends on the count: two names are joined by "or", three or more follow "one of" as
// a comma-separated list.
std::string expected_one_of(const std::vector<std::string_view>& names) {
    if (names.empty()) return "there are no variants";
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

void append_quoted(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    // run marks the start of the bytes not yet copied; plain stretches are appended in one piece
    // when an escape or the end is reached.
    const char* run = text.data();
    const char* end = text.data() + text.size();
    for (const char* p = run; p < end; ++p) {
        // Unsigned, since bytes of 80 and above would be negative where char is signed and be
        // taken for control characters.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(run, p);
        run = p + 1;
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\t': out.append("\\t"); break;
            case '\n': out.append("\\n"); break;
            case '\f': out.append("\\f"); break;
            case '\r': out.append("\\r"); break;
            default:
                // Only control characters below 20 come here, so two zeros and two hex digits are
                // enough: 1F is written as 001f after the u.
                out.append("\\u00");
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
        }
    }
    out.append(run, end);
    out.push_back('"');
}

Reader::Reader(std::string_view text, Limits limits)
    : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), limits_(limits) {
    // An oversized document fails before a byte of it is parsed. The error is set directly, as
    // there is no position in the text to report.
    if (text.size() > limits_.max_bytes) {
        failed_ = true;
        error_ = Error::plain(fmt::format("the document is too large: {} bytes, the limit is {}", text.size(),
                                          limits_.max_bytes));
        p_ = end_;
    }
}

void Reader::skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r')) ++p_;
}

bool Reader::fail_at(const char* at, std::string_view message) {
    // The first error wins; later ones are usually only its consequences.
    if (failed_) return false;
    failed_ = true;
    size_t line = 1;
    const char* line_start = begin_;
    // The line is counted from the start of the text only when something fails, so successful
    // reading pays nothing for positions.
    for (const char* q = begin_; q < at; ++q) {
        if (*q == '\n') {
            ++line;
            line_start = q + 1;
        }
    }
    // Columns count bytes from 1, so a character of several bytes advances the column by several.
    size_t column = static_cast<size_t>(at - line_start) + 1;
    // At the end of the text there is no byte to point at, so the column is that of the last one:
    // for "[1" it is 2, not 3.
    if (at >= end_) column = static_cast<size_t>(at - line_start);
    error_ = Error::plain(fmt::format("{} at line {} column {}", message, line, column));
    return false;
}

bool Reader::fail(std::string_view message) { return fail_at(p_, message); }
// For errors found once a token is consumed: points at its last byte. Reading -1 as unsigned in
// {"a":-1} leaves p_ on the brace, and column 7, the digit, is reported.
bool Reader::fail_after(std::string_view message) { return fail_at(p_ > begin_ ? p_ - 1 : p_, message); }
// Points at the closing quote of the latest key. A nested object moves key_end_, so a key must be
// complained about before its value is read.
bool Reader::fail_at_key(std::string_view message) { return fail_at(key_end_ ? key_end_ : p_, message); }

bool Reader::duplicate_field(std::string_view key) { return fail_at_key(fmt::format("duplicate field `{}`", key)); }
// Meant for after next_key reported done: the position is then the closing brace just consumed.
bool Reader::missing_field(std::string_view key) { return fail_after(fmt::format("missing field `{}`", key)); }

bool Reader::invalid_value(std::string_view found, std::string_view expected) {
    return fail_after(fmt::format("invalid value: {}, expected {}", found, expected));
}

bool Reader::invalid_length(size_t length, std::string_view expected) {
    return fail_after(fmt::format("invalid length {}, expected {}", length, expected));
}

bool Reader::unknown_variant(std::string_view name, const std::vector<std::string_view>& names) {
    return fail_after(fmt::format("unknown variant `{}`, expected {}", name, expected_one_of(names)));
}

// Decides by the first byte alone and consumes only whitespace, so the kind is a promise of what
// to parse and not proof that it is well formed.
Kind Reader::peek() {
    skip_ws();
    if (p_ >= end_) return Kind::End;
    switch (*p_) {
        case 'n': return Kind::Null;
        case 't':
        case 'f': return Kind::Bool;
        case '"': return Kind::String;
        case '[': return Kind::Array;
        case '{': return Kind::Object;
        case '-':
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': return Kind::Number;
        default: return Kind::Invalid;
    }
}

// Stops at the first wrong byte, which the error then points at. What follows the word isn't
// looked at: the x in nullx is left for the next call to refuse.
bool Reader::literal(std::string_view word) {
    for (char c : word) {
        if (p_ >= end_) return fail("EOF while parsing a value");
        if (*p_ != c) return fail("expected ident");
        ++p_;
    }
    return true;
}

// False means either another kind of value, still unread, or a malformed null or earlier failure;
// only the failed state tells them apart.
bool Reader::take_null() {
    if (failed_ || peek() != Kind::Null) return false;
    return literal("null");
}

// Needs p_ on a minus sign or digit, as peek has established. Checks the grammar without
// converting; text is a view into the document, set only on success.
bool Reader::scan_number(NumberText& out) {
    const char* start = p_;
    out.negative = false;
    if (*p_ == '-') {
        out.negative = true;
        ++p_;
    }
    if (p_ >= end_) return fail("EOF while parsing a value");
    // A leading zero ends the integer part, so 012 scans as 0 and the remaining 12 is refused by
    // whatever reads next.
    if (*p_ == '0') {
        ++p_;
    } else if (is_digit(*p_)) {
        while (p_ < end_ && is_digit(*p_)) ++p_;
    } else {
        return fail("invalid number");
    }
    // Judged by spelling and not by value: 1.0 and 1e3 do not count as integers.
    out.integer = true;
    if (p_ < end_ && *p_ == '.') {
        ++p_;
        if (p_ >= end_) return fail("EOF while parsing a value");
        if (!is_digit(*p_)) return fail("invalid number");
        while (p_ < end_ && is_digit(*p_)) ++p_;
        out.integer = false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
        ++p_;
        if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
        if (p_ >= end_) return fail("EOF while parsing a value");
        if (!is_digit(*p_)) return fail("invalid number");
        while (p_ < end_ && is_digit(*p_)) ++p_;
        out.integer = false;
    }
    out.text = std::string_view(start, static_cast<size_t>(p_ - start));
    return true;
}

namespace {

// Parses a scanned JSON number at the precision of F. Overflow fails; underflow gives zero.
template <class F>
bool parse_float(std::string_view text, F& out) {
    const char* first = text.data();
    if (*first == '-') ++first;  // from_chars takes the sign, but we keep it for zero
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // Any other result for scanned text is a range error, which doesn't say whether the number was
    // too large or too small; strtod below settles that.
    if (ec == std::errc()) return std::isfinite(out);
    // strtod needs a terminating zero, which a view into the document lacks.
    std::string copy(text);
    errno = 0;
    double wide = std::strtod(copy.c_str(), nullptr);
    // 1e400 is infinite even as a double; 1e39 is a finite double but above the largest float, so
    // it fails only for float.
    if (std::isinf(wide) || std::fabs(wide) > static_cast<double>(std::numeric_limits<F>::max())) return false;
    // A value too small for F becomes zero and keeps its sign: -1e-400 gives -0.0.
    out = static_cast<F>(text[0] == '-' ? -0.0 : 0.0);
    if (std::fabs(wide) >= static_cast<double>(std::numeric_limits<F>::denorm_min())) out = static_cast<F>(wide);
    return true;
}

}  // namespace

// The text must be a number already scanned, not empty: its first character is read unchecked and
// anything after the number goes unnoticed.
bool number_as_f64(std::string_view text, double& out) { return parse_float(text, out); }

bool Reader::read_number_text(NumberText& out, std::string_view expected) {
    if (failed_) return false;
    if (peek() != Kind::Number) return invalid_type(expected);
    return scan_number(out);
}

bool Reader::read_f64(double& out, std::string_view expected) {
    if (failed_) return false;
    if (peek() != Kind::Number) return invalid_type(expected);
    NumberText n;
    if (!scan_number(n)) return false;
    if (!parse_float(n.text, out)) return fail_after("number out of range");
    return true;
}

bool Reader::read_f32(float& out, std::string_view expected) {
    if (failed_) return false;
    if (peek() != Kind::Number) return invalid_type(expected);
    NumberText n;
    if (!scan_number(n)) return false;
    if (!parse_float(n.text, out))
        return fail_after(fmt::format("number out of range for {}: {}", expected, n.text));
    return true;
}

bool Reader::read_u64(uint64_t& out, std::string_view expected) {
    if (failed_) return false;
    if (peek() != Kind::Number) return invalid_type(expected);
    NumberText n;
    const char* start = p_;
    if (!scan_number(n)) return false;
    if (!n.integer) {
        // Goes back to the start of the number so that invalid_type can read it again and name it
        // in the message.
        p_ = start;
        return invalid_type(expected);
    }
    // The sign alone decides, so -0 is refused too.
    if (n.negative) return invalid_value(fmt::format("integer `{}`", n.text), expected);
    auto [ptr, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), out);
    // The digits are already known to be good, so this is overflow, from 18446744073709551616
    // upwards.
    if (ec != std::errc()) return invalid_value(fmt::format("integer `{}`", n.text), expected);
    return true;
}

bool Reader::read_u32(uint32_t& out, std::string_view expected) {
    uint64_t wide = 0;
    if (!read_u64(wide, expected)) return false;
    // p_ still stands right behind the number, so the error points at its last digit just as
    // read_u64's own errors do. out is left alone unless the value fits.
    if (wide > UINT32_MAX) return invalid_value(fmt::format("integer `{}`", wide), expected);
    out = static_cast<uint32_t>(wide);
    return true;
}

bool Reader::read_i64(int64_t& out, std::string_view expected) {
    if (failed_) return false;
    if (peek() != Kind::Number) return invalid_type(expected);
    NumberText n;
    const char* start = p_;
    if (!scan_number(n)) return false;
    if (!n.integer) {
        p_ = start;
        return invalid_type(expected);
    }
    // For a signed type from_chars takes the minus sign itself, so the lowest value,
    // -9223372036854775808, is read without overflow.
    auto [ptr, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), out);
    if (ec != std::errc()) return invalid_value(fmt::format("integer `{}`", n.text), expected);
    return true;
}

bool Reader::read_bool(bool& out, std::string_view expected) {
    if (failed_) return false;
    if (peek() != Kind::Bool) return invalid_type(expected);
    if (*p_ == 't') {
        // Set before the rest of the word is checked; out counts only when the call returns true.
        out = true;
        return literal("true");
    }
    out = false;
    return literal("false");
}

// The fast path, with p_ on the opening quote: a string without escapes is returned as a view into
// the document, uncopied. The first backslash hands over to parse_string_slow.
bool Reader::parse_string(std::string_view& out) {
    ++p_;  // opening quote
    const char* start = p_;
    while (p_ < end_) {
        unsigned char c = static_cast<unsigned char>(*p_);
        if (c == '"') {
            out = std::string_view(start, static_cast<size_t>(p_ - start));
            ++p_;
            return true;
        }
        if (c == '\\') return parse_string_slow(start, out);
        if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
        if (c < 0x80) {
            ++p_;
            continue;
        }
        // Whole sequences are stepped over, so the view handed out holds only valid UTF-8.
        size_t n = utf8_length(reinterpret_cast<const unsigned char*>(p_), reinterpret_cast<const unsigned char*>(end_));
        if (n == 0) return fail("invalid unicode code point");
        p_ += n;
    }
    return fail("EOF while parsing a string");
}

// Decodes into scratch_, starting with the plain part already passed. The view returned points
// into scratch_ and is overwritten by the next string with an escape, so a caller that needs it
// longer must copy it.
bool Reader::parse_string_slow(const char* start, std::string_view& out) {
    scratch_.assign(start, p_);
    auto read_hex4 = [&](uint32_t& value) {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            if (p_ >= end_) return fail("EOF while parsing a string");
            int h = hex_value(*p_);
            if (h < 0) return fail("invalid escape");
            value = value * 16 + static_cast<uint32_t>(h);
            ++p_;
        }
        return true;
    };
    while (p_ < end_) {
        unsigned char c = static_cast<unsigned char>(*p_);
        if (c == '"') {
            ++p_;
            out = scratch_;
            return true;
        }
        if (c == '\\') {
            ++p_;
            if (p_ >= end_) return fail("EOF while parsing a string");
            char e = *p_++;
            switch (e) {
                case '"': scratch_.push_back('"'); break;
                case '\\': scratch_.push_back('\\'); break;
                case '/': scratch_.push_back('/'); break;
                case 'b': scratch_.push_back('\b'); break;
                case 'f': scratch_.push_back('\f'); break;
                case 'n': scratch_.push_back('\n'); break;
                case 'r': scratch_.push_back('\r'); break;
                case 't': scratch_.push_back('\t'); break;
                case 'u': {
                    uint32_t cp;
                    if (!read_hex4(cp)) return false;
                    // A leading surrogate counts only with a trailing one right behind it. D83D
                    // and DE00 give 10000 + (3D << 10) + 200 = 1F600.
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        // The length is tested first, so the two bytes behind it are not read past
                        // the end.
                        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
                            return fail_after("lone leading surrogate in hex escape");
                        p_ += 2;
                        uint32_t low;
                        if (!read_hex4(low)) return false;
                        if (low < 0xDC00 || low > 0xDFFF) return fail_after("lone leading surrogate in hex escape");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return fail_after("invalid unicode code point");
                    }
                    append_utf8(scratch_, cp);
                    break;
                }
                // Steps back so that the error points at the unknown letter and not behind it.
                default: --p_; return fail("invalid escape");
            }
            continue;
        }
        if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
        if (c < 0x80) {
            scratch_.push_back(static_cast<char>(c));
            ++p_;
            continue;
        }
        size_t n = utf8_length(reinterpret_cast<const unsigned char*>(p_), reinterpret_cast<const unsigned char*>(end_));
        if (n == 0) return fail("invalid unicode code point");
        scratch_.append(p_, n);
        p_ += n;
    }
    return fail("EOF while parsing a string");
}

bool Reader::read_string_view(std::string_view& out, std::string_view expected) {
    if (failed_) return false;
    if (peek() != Kind::String) return invalid_type(expected);
    return parse_string(out);
}

bool Reader::read_string(std::string& out, std::string_view expected) {
    std::string_view view;
    if (!read_string_view(view, expected)) return false;
    // Copies out of the document or scratch_, so the result survives further reading.
    out.assign(view);
    return true;
}

bool Reader::enter() {
    // first_ has one entry for each open container, so its size is the depth: with a limit of 64
    // the 65th bracket fails. This also bounds the recursion of skip_value.
    if (first_.size() >= limits_.max_depth) return fail("recursion limit exceeded");
    ++p_;
    // 1 means that no member has been read yet, so no comma is due.
    first_.push_back(1);
    return true;
}

bool Reader::begin_object(std::string_view expected) {
    if (failed_) return false;
    if (peek() != Kind::Object) return invalid_type(expected);
    return enter();
}

bool Reader::begin_array(std::string_view expected) {
    if (failed_) return false;
    if (peek() != Kind::Array) return invalid_type(expected);
    return enter();
}

// On true with done unset, p_ is behind the colon and the caller must consume one value before
// calling again. The key may be a view into scratch_, which reading the value can overwrite. With
// done set the object is closed and key is unchanged.
bool Reader::next_key(std::string_view& key, bool& done) {
    if (failed_) return false;
    skip_ws();
    if (p_ >= end_) return fail("EOF while parsing an object");
    if (*p_ == '}') {
        ++p_;
        first_.pop_back();
        done = true;
        return true;
    }
    if (!first_.back()) {
        if (*p_ != ',') return fail("expected `,` or `}`");
        ++p_;
        skip_ws();
        if (p_ >= end_) return fail("EOF while parsing an object");
        // The brace was accepted above only where no comma came before it, so {"a":1,} fails here
        // while {} and {"a":1} pass.
        if (*p_ == '}') return fail("trailing comma");
    }
    first_.back() = 0;
    if (*p_ != '"') return fail("key must be a string");
    if (!parse_string(key)) return false;
    // The closing quote, kept for fail_at_key.
    key_end_ = p_ - 1;
    skip_ws();
    if (p_ >= end_) return fail("EOF while parsing an object");
    if (*p_ != ':') return fail("expected `:`");
    ++p_;
    done = false;
    return true;
}

// Works like next_key without a key: it handles the comma and leaves p_ where the element starts.
// In [1,2] the first call stops at 1, the second takes the comma, the third takes the bracket and
// sets done.
bool Reader::next_element(bool& done) {
    if (failed_) return false;
    skip_ws();
    if (p_ >= end_) return fail("EOF while parsing a list");
    if (*p_ == ']') {
        ++p_;
        first_.pop_back();
        done = true;
        return true;
    }
    if (!first_.back()) {
        if (*p_ != ',') return fail("expected `,` or `]`");
        ++p_;
        skip_ws();
        if (p_ >= end_) return fail("EOF while parsing a list");
        if (*p_ == ']') return fail("trailing comma");
    }
    first_.back() = 0;
    done = false;
    return true;
}

// Skipped values are still checked for syntax, UTF-8 and depth, but numbers are not converted, so
// 1e999 passes here and fails in read_f64.
bool Reader::skip_value() {
    if (failed_) return false;
    switch (peek()) {
        case Kind::Null: return literal("null");
        case Kind::Bool: return literal(*p_ == 't' ? "true" : "false");
        case Kind::Number: {
            NumberText n;
            return scan_number(n);
        }
        case Kind::String: {
            std::string_view s;
            return parse_string(s);
        }
        case Kind::Array: {
            if (!enter()) return false;
            bool done = false;
            while (true) {
                if (!next_element(done)) return false;
                if (done) return true;
                if (!skip_value()) return false;
            }
        }
        case Kind::Object: {
            if (!enter()) return false;
            bool done = false;
            std::string_view key;
            while (true) {
                if (!next_key(key, done)) return false;
                if (done) return true;
                if (!skip_value()) return false;
            }
        }
        case Kind::End: return fail("EOF while parsing a value");
        case Kind::Invalid: return fail("expected value");
    }
    return false;
}

// Value readers stop right behind their value, so without this call a text such as "1 2" would be
// taken as 1.
bool Reader::finish() {
    if (failed_) return false;
    skip_ws();
    if (p_ < end_) return fail("trailing characters");
    return true;
}

// Names the next value for an error message. Scalars are consumed, so that fail_after can point at
// their end; containers are only named. A malformed value sets the failure and gives an empty
// text.
std::string Reader::describe_next() {
    switch (peek()) {
        case Kind::Null: return literal("null") ? "null" : "";
        case Kind::Bool:
            if (*p_ == 't') return literal("true") ? "boolean `true`" : "";
            return literal("false") ? "boolean `false`" : "";
        case Kind::Array: return "sequence";
        case Kind::Object: return "map";
        case Kind::String: {
            std::string_view s;
            if (!parse_string(s)) return {};
            std::string out = "string ";
            append_quoted(out, s);
            return out;
        }
        case Kind::Number: {
            NumberText n;
            if (!scan_number(n)) return {};
            if (n.integer) {
                int64_t i;
                uint64_t u;
                auto end = n.text.data() + n.text.size();
                // The signed try covers negative numbers, the unsigned one those from 2^63 to 2^64
                // - 1. An integer beyond both is described as floating point.
                if (std::from_chars(n.text.data(), end, i).ec == std::errc() ||
                    std::from_chars(n.text.data(), end, u).ec == std::errc())
                    return fmt::format("integer `{}`", n.text);
            }
            double d = 0;
            // Too large for a double, so the document's own spelling is shown.
            if (!parse_float(n.text, d)) return fmt::format("floating point `{}`", n.text);
            return fmt::format("floating point `{}`", format_f64(d));
        }
        case Kind::End: fail("EOF while parsing a value"); return {};
        case Kind::Invalid: fail("expected value"); return {};
    }
    return {};
}

bool Reader::invalid_type(std::string_view expected) {
    if (failed_) return false;
    Kind kind = peek();
    // Taken after peek has skipped the whitespace, so it is the first byte of the value itself.
    const char* at = p_;
    std::string found = describe_next();
    // The value was malformed: its syntax error, already recorded, is kept in place of the type
    // error.
    if (failed_) return false;
    // Containers are not consumed: the message points at their opening bracket.
    if (kind == Kind::Array || kind == Kind::Object) return fail_at(at, fmt::format("invalid type: {}, expected {}", found, expected));
    return fail_after(fmt::format("invalid type: {}, expected {}", found, expected));
}

}  // namespace base::json
