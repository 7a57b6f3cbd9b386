#pragma once
// Unicode classes and case mapping of UTF-8 texts, from ICU.

#include <string>
#include <string_view>

namespace base {

bool is_white_space(char32_t c);   // the White_Space property
bool is_alphabetic(char32_t c);    // the Alphabetic property
bool is_numeric(char32_t c);       // general categories Nd, Nl and No
bool is_control(char32_t c);       // general category Cc

// The text without Unicode white space at both ends.
std::string_view trim(std::string_view text);
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// Code points of a UTF-8 text (invalid bytes count as U+FFFD, one each).
std::u32string decode_utf8(std::string_view text);
std::string encode_utf8(std::u32string_view text);
// The code point that starts at byte `offset`, moving `offset` past it (an invalid sequence
// gives U+FFFD, as decode_utf8 counts it). `offset` must be below text.size().
char32_t next_char(std::string_view text, size_t& offset);
void append_utf8(std::string& out, char32_t c);
size_t count_chars(std::string_view text);

// The longest valid UTF-8 prefix of text, with every invalid byte sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view text);
bool is_valid_utf8(std::string_view text);

}  // namespace base
