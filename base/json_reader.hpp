#pragma once
// A strict pull reader over one JSON text in UTF-8, with the error texts of the take's files
// ("invalid type: string \"a\", expected f64 at line 1 column 15"). Every reading function
// returns false on failure and keeps the first failure in error(); nothing is thrown.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace base::json {

struct Limits {
    size_t max_depth = 128;
    size_t max_bytes = size_t(1) << 30;
};

enum class Kind { Null, Bool, Number, String, Array, Object, End, Invalid };

// The value of a scanned JSON number text. One too large for a double fails; one too small
// to represent is zero, with its sign.
bool number_as_f64(std::string_view text, double& out);

class Reader {
public:
    explicit Reader(std::string_view text, Limits limits = {});

    bool ok() const { return !failed_; }
    const Error& error() const { return error_; }
    Error take_error() { return std::move(error_); }

    // The kind of the next value, after white space; nothing is consumed.
    Kind peek();

    // Consumes a null when one is next; false (and no failure) otherwise.
    bool take_null();

    // Scalars. `expected` names the target in invalid-type messages.
    bool read_f64(double& out, std::string_view expected = "f64");
    bool read_f32(float& out, std::string_view expected = "f32");
    bool read_u32(uint32_t& out, std::string_view expected = "u32");
    bool read_u64(uint64_t& out, std::string_view expected = "u64");
    bool read_i64(int64_t& out, std::string_view expected = "i64");
    bool read_bool(bool& out, std::string_view expected = "a boolean");
    bool read_string(std::string& out, std::string_view expected = "a string");
    // The view stays valid until the next call on this reader.
    bool read_string_view(std::string_view& out, std::string_view expected = "a string");

    // A number as it stands: its text, and whether it has no fraction and no exponent.
    struct NumberText {
        std::string_view text;
        bool integer = false;
        bool negative = false;
    };
    bool read_number_text(NumberText& out, std::string_view expected = "a number");

    // Objects: begin_object, then next_key until done. On a key the reader stands at its value.
    bool begin_object(std::string_view expected);
    bool next_key(std::string_view& key, bool& done);
    // Arrays: begin_array, then next_element until done. On an element the reader stands at it.
    bool begin_array(std::string_view expected);
    bool next_element(bool& done);

    bool skip_value();
    // Only white space may follow the top-level value.
    bool finish();

    // Failures. Each records its message with the position and returns false.
    bool fail(std::string_view message);                 // at the next unread character
    bool fail_after(std::string_view message);           // at the last character read
    bool fail_at_key(std::string_view message);          // at the key just read
    bool invalid_type(std::string_view expected);        // describes the value that stands next
    bool invalid_value(std::string_view found, std::string_view expected);
    bool invalid_length(size_t length, std::string_view expected);
    bool unknown_variant(std::string_view name, const std::vector<std::string_view>& names);
    bool duplicate_field(std::string_view key);
    bool missing_field(std::string_view key);

    size_t offset() const { return static_cast<size_t>(p_ - begin_); }

private:
    void skip_ws();
    bool fail_at(const char* at, std::string_view message);
    bool scan_number(NumberText& out);
    bool parse_string(std::string_view& out);
    bool parse_string_slow(const char* start, std::string_view& out);
    bool literal(std::string_view word);
    bool enter();
    // Consumes the next value and tells what it is, for invalid-type messages.
    std::string describe_next();

    const char* begin_;
    const char* p_;
    const char* end_;
    const char* key_end_ = nullptr;
    Limits limits_;
    std::vector<uint8_t> first_;  // one entry per open container: no member read yet
    std::string scratch_;
    bool failed_ = false;
    Error error_;
};

// serde-style list of names: "`A`", "`A` or `B`", "one of `A`, `B`, `C`".
std::string expected_one_of(const std::vector<std::string_view>& names);

// The JSON text of a string: quotes and the escapes of the take's files.
void append_quoted(std::string& out, std::string_view text);

}  // namespace base::json
