/*
 * Classifies, decodes, encodes, trims and changes the case of UTF-8 text on top of ICU. Decoding
 * replaces ill-formed bytes with U+FFFD instead of failing, and encode_utf8 does the same, through
 * append_utf8, for values UTF-8 can't hold, so sanitize_utf8 is just one after the other. Offsets
 * and lengths pass through ICU as int32_t, so a text must stay below 2 GiB. No state is kept
 * between calls.
 */
#include "base/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <vector>

namespace base {

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }
bool is_alphabetic(char32_t c) { return u_isUAlphabetic(static_cast<UChar32>(c)); }
bool is_control(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_CONTROL_CHAR; }

// Wider than the digits 0 to 9: letter numbers such as Ⅷ and others such as ½ count too.
bool is_numeric(char32_t c) {
    int8_t t = u_charType(static_cast<UChar32>(c));
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    // Each character takes at least one byte, so the string never has to grow again.
    out.reserve(text.size());
    int32_t i = 0;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t n = static_cast<int32_t>(text.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

// U8_NEXT reads a byte before it looks at the end, so offset must be less than text.size().
char32_t next_char(std::string_view text, size_t& offset) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t i = static_cast<int32_t>(offset);
    UChar32 c;
    U8_NEXT(s, i, static_cast<int32_t>(text.size()), c);
    offset = static_cast<size_t>(i);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

void append_utf8(std::string& out, char32_t c) {
    char buf[4];
    int32_t len = 0;
    UBool error = false;
    // A surrogate such as U+D800, or a value above U+10FFFF, sets error and is written as U+FFFD.
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, 4, static_cast<UChar32>(c), error);
    if (error) {
        out.append("\xEF\xBF\xBD");
        return;
    }
    out.append(buf, static_cast<size_t>(len));
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) append_utf8(out, c);
    return out;
}

size_t count_chars(std::string_view text) { return decode_utf8(text).size(); }

bool is_valid_utf8(std::string_view text) {
    int32_t i = 0;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t n = static_cast<int32_t>(text.size());
    while (i < n) {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c < 0) return false;
    }
    return true;
}

std::string sanitize_utf8(std::string_view text) { return encode_utf8(decode_utf8(text)); }

// The result points into the caller's bytes and is valid no longer than they are. An ill-formed
// byte isn't white space and stops the trimming at its end.
std::string_view trim(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t n = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < n) {
        int32_t i = start;
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = i;
    }
    int32_t end = n;
    while (end > start) {
        int32_t i = end;
        UChar32 c;
        U8_PREV(s, start, i, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = i;
    }
    return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

namespace {

template <class F>
std::string map_case(std::string_view text, F mapper) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t len16 = 0;
    u_strFromUTF8Lenient(nullptr, 0, &len16, text.data(), static_cast<int32_t>(text.size()), &status);
    // Measuring with no buffer leaves an overflow error in status, and ICU functions do nothing
    // when handed a failure, so it is cleared before the real conversion.
    status = U_ZERO_ERROR;
    std::vector<UChar> src(static_cast<size_t>(len16) + 1);
    u_strFromUTF8Lenient(src.data(), len16 + 1, &len16, text.data(), static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) return std::string(text);
    // Case mapping can lengthen text: ß becomes SS in upper case. Should the result still not fit,
    // the text comes back unchanged.
    std::vector<UChar> dst(static_cast<size_t>(len16) * 3 + 4);
    status = U_ZERO_ERROR;
    int32_t out16 = mapper(dst.data(), static_cast<int32_t>(dst.size()), src.data(), len16, "", &status);
    if (U_FAILURE(status)) return std::string(text);
    // One UTF-16 unit needs at most three bytes of UTF-8.
    std::string out(static_cast<size_t>(out16) * 3 + 4, '\0');
    int32_t len8 = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &len8, dst.data(), out16, &status);
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<size_t>(len8));
    return out;
}

}  // namespace

std::string to_lower(std::string_view text) {
    // Plain ASCII lowers the same by every locale's rules, without the round trip through UTF-16.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    return map_case(text, u_strToLower);
}
std::string to_upper(std::string_view text) { return map_case(text, u_strToUpper); }

}  // namespace base
