#pragma once
// The media server's reading of HTTP/1.1, apart from its sockets: a request's head, taken one
// line at a time (the request line and the one header the server acts on, Range), and the
// bytes of a file that a Range value asks for.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shellworks {

// Inclusive byte range.
struct ByteRange {
    uint64_t start = 0;
    uint64_t end = 0;
    bool operator==(const ByteRange&) const = default;
};

// Range value (or none) and size → the inclusive range to send, or nothing (416).
std::optional<ByteRange> parse_range(std::optional<std::string_view> range, uint64_t size);

// Equal but for the case of ASCII letters, as header names compare.
bool ascii_iequals(std::string_view a, std::string_view b);

// A request's head as the media server reads it.
struct RequestHead {
    std::string method;                // the request line's first word (split at Unicode white space)
    std::string target;                // its second
    std::optional<std::string> range;  // the last Range header's value, trimmed
    bool operator==(const RequestHead&) const = default;
};

// Takes a request's head line by line, each line as it came (with its line ending).
class RequestHeadReader {
public:
    explicit RequestHeadReader(size_t max_headers) : max_headers_(max_headers) {}

    // More: the head goes on. Done: the empty line that ends it came; head() holds it.
    // Refused: a line that is not UTF-8, or more header lines than max_headers; the
    // connection is closed without answer.
    enum class Step { More, Done, Refused };
    Step take(std::string_view line);

    const RequestHead& head() const { return head_; }

private:
    size_t max_headers_;
    size_t headers_ = 0;
    bool started_ = false;
    RequestHead head_;
};

}  // namespace shellworks
