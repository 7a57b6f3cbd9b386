/*
 * Appends JSON to one string as the calls come in, with no tree in between. Keys, values and
 * opening brackets pass through before_value(), which places commas and line breaks from a stack
 * with one flag per open container. The caller keeps the order right: a key before each member's
 * value, and an end for each begin.
 */
#include "base/json_writer.hpp"

#include <charconv>

#include "base/json_number.hpp"
#include "base/json_reader.hpp"

namespace base::json {

void Writer::newline(size_t depth) {
    out_.push_back('\n');
    out_.append(depth * 2, ' ');
}

// For {"a":1,"b":2}: key a finds the flag at 1, writes no comma and clears it; the value 1 comes
// after a key and adds nothing; key b finds 0 and writes the comma. At top level the stack is
// empty and nothing is added.
void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (first_.empty()) return;
    if (!first_.back()) out_.push_back(',');
    first_.back() = 0;
    if (style_ == Style::Pretty) newline(first_.size());
}

Writer& Writer::key(std::string_view key) {
    before_value();
    append_quoted(out_, key);
    out_.append(style_ == Style::Pretty ? ": " : ":");
    after_key_ = true;
    return *this;
}

Writer& Writer::begin_object() {
    before_value();
    out_.push_back('{');
    first_.push_back(1);
    return *this;
}

Writer& Writer::begin_array() {
    before_value();
    out_.push_back('[');
    first_.push_back(1);
    return *this;
}

Writer& Writer::end_object() {
    // Needs an open container, as back() on an empty stack is undefined. After the pop, size() is
    // the outer depth, which lines the bracket up with the line that opened it.
    bool empty = first_.back();
    first_.pop_back();
    if (!empty && style_ == Style::Pretty) newline(first_.size());
    out_.push_back('}');
    return *this;
}

Writer& Writer::end_array() {
    bool empty = first_.back();
    first_.pop_back();
    if (!empty && style_ == Style::Pretty) newline(first_.size());
    out_.push_back(']');
    return *this;
}

Writer& Writer::null() {
    before_value();
    out_.append("null");
    return *this;
}

Writer& Writer::boolean(bool value) {
    before_value();
    out_.append(value ? "true" : "false");
    return *this;
}

Writer& Writer::f64(double value) {
    before_value();
    append_f64(out_, value);
    return *this;
}

Writer& Writer::f32(float value) {
    before_value();
    append_f32(out_, value);
    return *this;
}

Writer& Writer::u64(uint64_t value) {
    before_value();
    // The longest results, 18446744073709551615 and -9223372036854775808, take 20 characters, so
    // to_chars can't run out of room.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, end);
    return *this;
}

Writer& Writer::i64(int64_t value) {
    before_value();
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, end);
    return *this;
}

Writer& Writer::string(std::string_view value) {
    before_value();
    append_quoted(out_, value);
    return *this;
}

Writer& Writer::raw(std::string_view json) {
    before_value();
    // Copied as it is: line breaks inside aren't indented to the current depth, and the caller
    // answers for its being one valid value.
    out_.append(json);
    return *this;
}

}  // namespace base::json
