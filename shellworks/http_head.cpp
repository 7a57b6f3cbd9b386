/*
 * Turns the text of an HTTP request head into a RequestHead, and a Range value into offsets that
 * fit a file. The first line given to take() is split into method and target; later lines count as
 * headers until a blank one ends the head. A caller feeds lines until Done, and can then hand
 * head().range and the file's size to parse_range.
 */
#include "shellworks/http_head.hpp"

#include <algorithm>
#include <charconv>

#include "base/unicode.hpp"

namespace shellworks {
namespace {

// Unsigned decimal: digits, one optional leading plus; nothing for anything else or overflow.
std::optional<uint64_t> parse_unsigned(std::string_view text) {
    // std::from_chars takes no plus sign itself. One is dropped; "++5" leaves "+5", which the
    // digit loop turns down.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// Splits at Unicode white space: the first two words.
void method_and_target(std::string_view line, RequestHead& head) {
    std::u32string chars = base::decode_utf8(line);
    std::string* words[2] = {&head.method, &head.target};
    size_t word = 0;
    bool in_word = false;
    for (char32_t c : chars) {
        if (base::is_white_space(c)) {
            // The count rises only at the first white space after a word, so runs of spaces skip
            // nothing. Stopping at two keeps words[word] in bounds and leaves the HTTP version
            // unread.
            if (in_word && ++word == 2) break;
            in_word = false;
            continue;
        }
        in_word = true;
        base::append_utf8(*words[word], c);
    }
}

}  // namespace

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

RequestHeadReader::Step RequestHeadReader::take(std::string_view line) {
    if (!base::is_valid_utf8(line)) return Step::Refused;
    if (!started_) {
        started_ = true;
        method_and_target(line, head_);
        return Step::More;
    }
    if (base::trim(line).empty()) return Step::Done;
    // With max_headers_ at 2, the third header line is refused. The blank line has returned above
    // and is not counted.
    if (headers_++ >= max_headers_) return Step::Refused;
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && ascii_iequals(base::trim(line.substr(0, colon)), "range"))
        head_.range = std::string(base::trim(line.substr(colon + 1)));
    return Step::More;
}

std::optional<ByteRange> parse_range(std::optional<std::string_view> value, uint64_t size) {
    // An empty file has no last byte, and size - 1 would wrap around.
    if (size == 0) return std::nullopt;
    if (!value) return ByteRange{0, size - 1};
    std::string_view text = base::trim(*value);
    if (!text.starts_with("bytes=")) return std::nullopt;
    text.remove_prefix(6);
    // Only the first range of a list is read: "bytes=0-9,20-29" gives 0 to 9.
    text = base::trim(text.substr(0, text.find(',')));
    size_t dash = text.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view first = base::trim(text.substr(0, dash));
    std::string_view second = base::trim(text.substr(dash + 1));
    ByteRange r;
    if (!first.empty()) {
        std::optional<uint64_t> a = parse_unsigned(first);
        if (!a) return std::nullopt;
        r.start = *a;
        if (second.empty()) {
            r.end = size - 1;
        } else {
            std::optional<uint64_t> b = parse_unsigned(second);
            if (!b) return std::nullopt;
            r.end = std::min(*b, size - 1);
        }
    } else {
        if (second.empty()) return std::nullopt;
        std::optional<uint64_t> n = parse_unsigned(second);
        if (!n || *n == 0) return std::nullopt;
        // A suffix asks for the last n bytes: of 100, "-30" gives 70 to 99. A longer suffix than
        // the file starts at 0, as the subtraction would wrap.
        r.start = *n > size ? 0 : size - *n;
        r.end = size - 1;
    }
    if (r.start >= size || r.start > r.end) return std::nullopt;
    return r;
}

}  // namespace shellworks
