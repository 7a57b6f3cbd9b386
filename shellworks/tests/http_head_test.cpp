// The media server's reading of a request's head and of a Range value, line by line, without
// a socket.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shellworks/http_head.hpp"

using shellworks::ByteRange;
using shellworks::RequestHead;
using shellworks::RequestHeadReader;

// A range is a pair of first and last byte, both included. An end beyond the file is cut to its
// last byte: "bytes=5-100" of 10 gives 5 to 9. Without a start the number counts from the end:
// "bytes=-3" gives 10 - 3 = 7 to 9, and "bytes=-30" starts at 0. A start at or past the size, or
// an end before the start, gives nothing, and so does an empty file.
TEST(HttpHead, ParseRange) {
    // The largest 64-bit number still parses as a bound and is cut to the file, but one more
    // overflows and the whole value is refused instead of being cut.
    constexpr uint64_t kMax = UINT64_MAX;
    // One plus sign before a number is accepted, two are not. Of a list only the first range is
    // used: "bytes=0-1,4-5" gives 0 to 1, while "bytes=,0-1" has an empty first range and gives
    // nothing.
    struct Case {
        // No header and an empty header differ: nullopt asks for the whole file, an empty text is
        // a value that names no range.
        std::optional<std::string_view> range;
        uint64_t size;
        std::optional<ByteRange> expected;
    } cases[] = {
        {std::nullopt, 10, ByteRange{0, 9}},
        {std::nullopt, 0, std::nullopt},
        {"bytes=0-", 0, std::nullopt},
        {"bytes=0-", 10, ByteRange{0, 9}},
        {"bytes=5-100", 10, ByteRange{5, 9}},
        {"bytes=-3", 10, ByteRange{7, 9}},
        {"bytes=-30", 10, ByteRange{0, 9}},
        {"bytes=-10", 10, ByteRange{0, 9}},
        {"bytes=-0", 10, std::nullopt},
        {"bytes=10-", 10, std::nullopt},
        {"bytes=9-", 10, ByteRange{9, 9}},
        {"bytes=5-2", 10, std::nullopt},
        {"bytes=5-5", 10, ByteRange{5, 5}},
        {"bytes=-", 10, std::nullopt},
        {"Bytes=0-1", 10, std::nullopt},
        {"bytes =0-1", 10, std::nullopt},
        {"  bytes=1-2  ", 10, ByteRange{1, 2}},
        {"bytes= 2 - 4", 10, ByteRange{2, 4}},
        {"bytes=+2-4", 10, ByteRange{2, 4}},
        {"bytes=2-+4", 10, ByteRange{2, 4}},
        {"bytes=++2-4", 10, std::nullopt},
        {"bytes=+-4", 10, std::nullopt},
        {"bytes=--4", 10, std::nullopt},
        {"bytes=0-1,4-5", 10, ByteRange{0, 1}},
        {"bytes=,0-1", 10, std::nullopt},
        {"bytes=0x1-2", 10, std::nullopt},
        {"bytes=a-", 10, std::nullopt},
        {"bytes=0", 10, std::nullopt},
        {"bytes=1-18446744073709551615", 10, ByteRange{1, 9}},
        {"bytes=1-18446744073709551616", 10, std::nullopt},
        {"bytes=18446744073709551616-", 10, std::nullopt},
        {"bytes=-18446744073709551615", 10, ByteRange{0, 9}},
        {"bytes=0-", kMax, ByteRange{0, kMax - 1}},
        {"bytes=\xc2\xa0" "2-4\xc2\xa0", 10, ByteRange{2, 4}},  // Unicode white space is trimmed too
        {"", 10, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shellworks::parse_range(c.range, c.size), c.expected)
            << (c.range ? std::string(*c.range) : "(none)") << " of " << c.size;
    }
}

// The reader gets one line at a time, line ending included. The first is the request line, the
// following ones are headers until a blank line ends the head. Of the headers only Range is kept.
TEST(HttpHead, ARequestsHeadLineByLine) {
    using Step = RequestHeadReader::Step;
    struct Case {
        const char* what;
        // Counts the lines after the request line, without the blank one at the end. With a limit
        // of 2, "A: 1" and "no colon" use it up, and "B: 2" is refused.
        size_t max_headers;
        std::vector<std::string> lines;
        Step step;          // after the last line given, or the first that is not More
        RequestHead head;   // when Done
    } cases[] = {
        {"plain", 100, {"GET /abc.mp4 HTTP/1.1\r\n", "Host: 127.0.0.1\r\n", "\r\n"}, Step::Done, {"GET", "/abc.mp4", {}}},
        {"bare line feeds", 100, {"HEAD /t HTTP/1.1\n", "\n"}, Step::Done, {"HEAD", "/t", {}}},
        {"a line of white space ends it", 100, {"GET /t HTTP/1.1\r\n", " \t\r\n"}, Step::Done, {"GET", "/t", {}}},
        {"not ended yet", 100, {"GET /t HTTP/1.1\r\n", "Host: x\r\n"}, Step::More, {}},
        {"Range in any case, trimmed", 100, {"GET /t HTTP/1.1\r\n", "  rAnGe :  bytes=1-2 \r\n", "\r\n"},
         Step::Done, {"GET", "/t", "bytes=1-2"}},
        {"the last Range counts", 100, {"GET /t HTTP/1.1\r\n", "Range: bytes=1-2\r\n", "Range: bytes=3-\r\n", "\r\n"},
         Step::Done, {"GET", "/t", "bytes=3-"}},
        {"an empty Range", 100, {"GET /t HTTP/1.1\r\n", "Range:\r\n", "\r\n"}, Step::Done, {"GET", "/t", ""}},
        {"a header without a colon is passed over", 100, {"GET /t HTTP/1.1\r\n", "Range bytes=1-2\r\n", "\r\n"},
         Step::Done, {"GET", "/t", {}}},
        {"other headers are passed over", 100, {"GET /t HTTP/1.1\r\n", "X-Range: bytes=1-2\r\n", "\r\n"},
         Step::Done, {"GET", "/t", {}}},
        {"words split at Unicode white space", 100, {"  GET\u00a0\u3000/t\u2003HTTP/1.1\r\n", "\r\n"},
         Step::Done, {"GET", "/t", {}}},
        {"a request line of one word", 100, {"GET\r\n", "\r\n"}, Step::Done, {"GET", "", {}}},
        {"a method of other letters", 100, {"\u00c9T\u00c9 /t\r\n", "\r\n"}, Step::Done, {"\u00c9T\u00c9", "/t", {}}},
        {"as many headers as allowed", 2, {"GET /t HTTP/1.1\r\n", "A: 1\r\n", "no colon\r\n", "\r\n"},
         Step::Done, {"GET", "/t", {}}},
        {"one header too many, a line without a colon too", 2,
         {"GET /t HTTP/1.1\r\n", "A: 1\r\n", "no colon\r\n", "B: 2\r\n", "\r\n"}, Step::Refused, {}},
        {"a request line that is not UTF-8", 100, {"GET /\xff HTTP/1.1\r\n", "\r\n"}, Step::Refused, {}},
        {"a header that is not UTF-8", 100, {"GET /t HTTP/1.1\r\n", "Range: bytes=\xc3\r\n", "\r\n"}, Step::Refused, {}},
    };
    for (const Case& c : cases) {
        // The reader remembers the lines it has taken, so each case starts with a new one.
        RequestHeadReader reader(c.max_headers);
        Step step = Step::More;
        for (const std::string& line : c.lines) {
            step = reader.take(line);
            // Nothing is fed after Done or Refused. The cases refused early still list a final
            // blank line, which is then not given.
            if (step != Step::More) break;
        }
        EXPECT_EQ(step, c.step) << c.what;
        // The head is compared only for a finished request; the rows ending in More or Refused
        // leave it empty.
        if (step == Step::Done) {
            EXPECT_EQ(reader.head(), c.head) << c.what;
        }
    }
}
