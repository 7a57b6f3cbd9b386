#pragma once
// The writer of the take's JSON forms. Pretty: two spaces per level, each member on a line
// of its own, "key": value, empty containers as [] and {}, no line break at the end.
// Compact: no white space at all.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace base::json {

enum class Style { Pretty, Compact };

class Writer {
public:
    explicit Writer(Style style = Style::Pretty) : style_(style) {}

    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    Writer& key(std::string_view key);

    Writer& null();
    Writer& boolean(bool value);
    Writer& f64(double value);
    Writer& f32(float value);
    Writer& u64(uint64_t value);
    Writer& i64(int64_t value);
    Writer& string(std::string_view value);
    // A value already in JSON form.
    Writer& raw(std::string_view json);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void before_value();
    void newline(size_t depth);

    Style style_;
    std::string out_;
    std::vector<uint8_t> first_;  // per open container: nothing written in it yet
    bool after_key_ = false;
};

}  // namespace base::json
