/*
 * Builds a tree of values from JSON text and turns such a tree back into text. parse() runs the
 * recursive read_value() over one Reader, one call per nesting level; a failure returns false up
 * through those calls and parse() then takes the error from the reader. write_value() walks the
 * tree the same way and leaves commas, quoting and layout to the Writer. Integers read as
 * non-negative are held as uint64_t and those below zero as int64_t, as the integer constructors
 * do, so a parsed 5 equals Value(5).
 */
#include "base/json_value.hpp"

#include <charconv>

namespace base::json {

// Integers are widened to the nearest double, so above 2^53 digits can be lost: 9007199254740993
// comes back as 9007199254740992. A value that isn't a number makes std::get throw
// std::bad_variant_access.
double Value::as_double() const {
    switch (type()) {
        case Type::Int: return static_cast<double>(std::get<int64_t>(data_));
        case Type::UInt: return static_cast<double>(std::get<uint64_t>(data_));
        default: return std::get<double>(data_);
    }
}

const Value* Value::find(std::string_view key) const {
    // Tested first because as_object() throws on another type.
    if (!is_object()) return nullptr;
    const Object& o = as_object();
    auto it = o.find(key);
    // Points into the map's node, which stays put while other members are added; it dangles once
    // this member is erased or the whole value is replaced.
    return it == o.end() ? nullptr : &it->second;
}

const std::string* Value::string_at(std::string_view key) const {
    const Value* v = find(key);
    return v && v->is_string() ? &v->as_string() : nullptr;
}

// Only null turns into an object; on an array, string or other type as_object() throws.
Value& Value::operator[](std::string_view key) {
    if (is_null()) data_ = Object{};
    Object& o = as_object();
    auto it = o.find(key);
    // The std::string is built only for a new key, since std::less<> lets find() compare the view
    // directly.
    if (it == o.end()) it = o.emplace(std::string(key), Value()).first;
    return it->second;
}

// Null becomes an array first; other non-array types throw. Taking v by value means that pushing a
// copy of an element of this same array is complete before the vector can reallocate.
void Value::push_back(Value v) {
    if (is_null()) data_ = Array{};
    as_array().push_back(std::move(v));
}

bool read_value(Reader& r, Value& out) {
    switch (r.peek()) {
        case Kind::Null:
            r.take_null();
            out = Value();
            // take_null() gives no result here, so the reader's state tells whether the literal
            // was good.
            return r.ok();
        case Kind::Bool: {
            bool b;
            if (!r.read_bool(b)) return false;
            out = Value(b);
            return true;
        }
        case Kind::Number: {
            Reader::NumberText n;
            if (!r.read_number_text(n)) return false;
            const char* end = n.text.data() + n.text.size();
            // A whole number is tried at 64 bits first. 18446744073709551615 stays a uint64_t;
            // 18446744073709551616 makes from_chars report out of range and falls through to the
            // double below, as does a negative below -9223372036854775808.
            if (n.integer) {
                if (n.negative) {
                    int64_t i;
                    if (std::from_chars(n.text.data(), end, i).ec == std::errc()) {
                        out = Value(static_cast<long long>(i));
                        return true;
                    }
                } else {
                    uint64_t u;
                    if (std::from_chars(n.text.data(), end, u).ec == std::errc()) {
                        out = Value(static_cast<unsigned long long>(u));
                        return true;
                    }
                }
            }
            double d;
            if (!number_as_f64(n.text, d)) return r.fail_after("number out of range");
            out = Value(d);
            return true;
        }
        case Kind::String: {
            std::string s;
            if (!r.read_string(s)) return false;
            out = Value(std::move(s));
            return true;
        }
        case Kind::Array: {
            if (!r.begin_array("a sequence")) return false;
            Array a;
            bool done = false;
            while (true) {
                // False means an error, done means the closing bracket; the two are kept apart so
                // that an end isn't taken for a failure.
                if (!r.next_element(done)) return false;
                if (done) break;
                Value v;
                if (!read_value(r, v)) return false;
                a.push_back(std::move(v));
            }
            out = Value(std::move(a));
            return true;
        }
        case Kind::Object: {
            if (!r.begin_object("a map")) return false;
            Object o;
            bool done = false;
            std::string_view key;
            while (true) {
                if (!r.next_key(key, done)) return false;
                if (done) break;
                // Inserts a null member and reads the value straight into it. The duplicate test
                // comes before that read, so {"a":1,"a":2} stops at the second "a".
                auto [it, inserted] = o.try_emplace(std::string(key));
                if (!inserted) return r.duplicate_field(key);
                if (!read_value(r, it->second)) return false;
            }
            out = Value(std::move(o));
            return true;
        }
        case Kind::End: return r.fail("EOF while parsing a value");
        case Kind::Invalid: return r.fail("expected value");
    }
    return false;
}

Result<Value> parse(std::string_view text, Limits limits) {
    Reader r(text, limits);
    Value v;
    // finish() runs only after a value was read, so an earlier error is the one handed out.
    if (!read_value(r, v) || !r.finish()) return std::unexpected(r.take_error());
    return v;
}

void write_value(Writer& w, const Value& v) {
    // type() is the variant's index cast to Type, so the enumerators must keep the order of the
    // variant's alternatives.
    switch (v.type()) {
        case Value::Type::Null: w.null(); break;
        case Value::Type::Bool: w.boolean(v.as_bool()); break;
        case Value::Type::Int: w.i64(v.as_int()); break;
        case Value::Type::UInt: w.u64(v.as_uint()); break;
        case Value::Type::Double: w.f64(v.as_double()); break;
        case Value::Type::String: w.string(v.as_string()); break;
        case Value::Type::Array:
            w.begin_array();
            for (const Value& e : v.as_array()) write_value(w, e);
            w.end_array();
            break;
        case Value::Type::Object:
            w.begin_object();
            for (const auto& [k, e] : v.as_object()) {
                w.key(k);
                write_value(w, e);
            }
            w.end_object();
            break;
    }
}

std::string to_compact(const Value& v) {
    Writer w(Style::Compact);
    write_value(w, v);
    return w.take();
}

std::string to_pretty(const Value& v) {
    Writer w(Style::Pretty);
    write_value(w, v);
    return w.take();
}

}  // namespace base::json
