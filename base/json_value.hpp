#pragma once
// A small JSON document model for protocol messages. Object keys are kept (and written)
// in ascending byte order.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/result.hpp"

namespace base::json {

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;

class Value {
public:
    enum class Type { Null, Bool, Int, UInt, Double, String, Array, Object };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool v) : data_(v) {}
    Value(int v) { set_int(v); }
    Value(long v) { set_int(v); }
    Value(long long v) { set_int(v); }
    Value(unsigned v) : data_(static_cast<uint64_t>(v)) {}
    Value(unsigned long v) : data_(static_cast<uint64_t>(v)) {}
    Value(unsigned long long v) : data_(static_cast<uint64_t>(v)) {}
    Value(double v) : data_(v) {}
    Value(const char* v) : data_(std::string(v)) {}
    Value(std::string_view v) : data_(std::string(v)) {}
    Value(std::string v) : data_(std::move(v)) {}
    Value(Array v) : data_(std::move(v)) {}
    Value(Object v) : data_(std::move(v)) {}

    static Value array() { return Value(Array{}); }
    static Value object() { return Value(Object{}); }

    Type type() const { return static_cast<Type>(data_.index()); }
    bool is_null() const { return type() == Type::Null; }
    bool is_bool() const { return type() == Type::Bool; }
    bool is_number() const { return type() == Type::Int || type() == Type::UInt || type() == Type::Double; }
    // Written without fraction or exponent.
    bool is_integer() const { return type() == Type::Int || type() == Type::UInt; }
    bool is_string() const { return type() == Type::String; }
    bool is_array() const { return type() == Type::Array; }
    bool is_object() const { return type() == Type::Object; }

    bool as_bool() const { return std::get<bool>(data_); }
    double as_double() const;
    int64_t as_int() const { return std::get<int64_t>(data_); }
    uint64_t as_uint() const { return std::get<uint64_t>(data_); }
    const std::string& as_string() const { return std::get<std::string>(data_); }
    const Array& as_array() const { return std::get<Array>(data_); }
    Array& as_array() { return std::get<Array>(data_); }
    const Object& as_object() const { return std::get<Object>(data_); }
    Object& as_object() { return std::get<Object>(data_); }

    // Lookups that answer nullptr for a missing key or a value that is not an object.
    const Value* find(std::string_view key) const;
    // The member, created as null when missing; the value becomes an object when it is null.
    Value& operator[](std::string_view key);
    void push_back(Value v);

    // Typed lookups of a member: nullptr / empty when missing or of another type.
    const std::string* string_at(std::string_view key) const;

    bool operator==(const Value& other) const = default;

private:
    template <class I>
    void set_int(I v) {
        if (v >= 0) data_ = static_cast<uint64_t>(v);
        else data_ = static_cast<int64_t>(v);
    }

    std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Array, Object> data_;
};

// Parses one JSON text; a key given twice is refused. Whole numbers that fit 64 bits stay
// whole; other numbers are doubles, a number too large for one is refused and one too small
// to represent reads as zero.
Result<Value> parse(std::string_view text, Limits limits = {});
// Reads one value at the reader's position.
bool read_value(Reader& reader, Value& out);

void write_value(Writer& writer, const Value& value);
std::string to_compact(const Value& value);
std::string to_pretty(const Value& value);

}  // namespace base::json
