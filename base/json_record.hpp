/*
 * Turns JSON text into C++ values and back, choosing the code for each type at compile time.
 * from_json makes a Reader and calls read, which handles scalars, paths, optionals, vectors and
 * pairs itself and hands records to read_record, enumerations to read_enum and other types to
 * json_read; these call read again for nested values. to_json goes the same way through write and
 * write_record. Failure travels as a false return while the Reader holds the error, so a reading
 * function must stop at the first false. Values are filled in place, and a failed read can leave
 * them partly changed.
 */
#pragma once
// One field table per record drives both reading and writing.
//
//   template <> struct base::json::Record<Cut> {
//       static constexpr std::string_view name = "struct Cut";
//       static const auto& fields() {
//           static const auto table = std::make_tuple(
//               json::required("start", &Cut::start), json::required("end", &Cut::end),
//               json::optional("keep", &Cut::keep, json::default_of<bool>, json::omit_false));
//           return table;
//       }
//   };
//
// Reading follows the rules of the take's files: unknown keys are skipped, a key given twice
// fails, a missing required key fails naming the first one in declaration order, a record
// may also be written as an array of its values in declaration order. Writing puts the keys
// in declaration order and leaves out absent optional values and fields whose omit test holds.
// A std::filesystem::path is read and written as its text.
// Enumerations (`Enum<E>`) read from "Name" or {"Name": null} and are written as "Name".
// A type with its own form provides json_read(Reader&, T&), json_write(Writer&, const T&)
// and json_expected(const T*) beside it, found by argument-dependent lookup.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/result.hpp"

namespace base::json {

// Left undefined here, so that IsRecord holds just for types with a specialisation. That needs
// name as well as fields(), because the error texts use it.
template <class T>
struct Record;
// A specialisation supplies name and variants, a range of name and value pairs that is searched
// from front to back.
template <class E>
struct Enum;

// An aggregate that required, nullable and optional fill by position, so a change in member order
// must be made in those functions too.
template <class C, class M>
struct Field {
    // Only a view, so the text must live as long as the table; a string literal does.
    std::string_view key;
    M C::*member;
    M (*missing)() = nullptr;           // the value of a missing key; nullptr: the key is required
    // A field left out here reads back as whatever missing returns, so the two should agree, as
    // omit_false does with default_of<bool>.
    bool (*omit)(const M&) = nullptr;   // true: the field is left out when written
    bool null_when_absent = false;      // an absent optional value is written as null, not left out
};

template <class M>
M default_of() {
    return M{};
}
template <class M>
bool omit_empty(const M& v) {
    return v.empty();
}
inline bool omit_false(const bool& v) { return !v; }

// The omit test affects writing alone; reading still demands the key.
template <class C, class M>
constexpr Field<C, M> required(std::string_view key, M C::*member, bool (*omit)(const M&) = nullptr) {
    return {key, member, nullptr, omit};
}
// An optional value written as null when absent.
template <class C, class M>
constexpr Field<C, M> nullable(std::string_view key, M C::*member) {
    return {key, member, &default_of<M>, nullptr, true};
}
// M is deduced from the function pointers as well as from member, so a lambda does not match here
// unless it is first converted to a pointer, for example with a unary plus.
template <class C, class M>
constexpr Field<C, M> optional(std::string_view key, M C::*member, M (*missing)() = &default_of<M>,
                               bool (*omit)(const M&) = nullptr) {
    return {key, member, missing, omit};
}

// Tested before IsEnum and the custom form in read, write and expected_name, so a type with a
// Record specialisation is treated as a record even if it has json_read too.
template <class T>
concept IsRecord = requires { Record<T>::fields(); };
template <class T>
concept IsEnum = requires { Enum<T>::variants; };
// The chains in read and write do not test this concept; a type that fits no other branch and
// lacks these functions fails to compile at the call.
template <class T>
concept IsCustom = requires(Reader& r, T& t, Writer& w, const T* p) {
    json_read(r, t);
    json_write(w, std::as_const(t));
    json_expected(p);
};

template <class T>
struct IsOptionalT : std::false_type {};
template <class T>
struct IsOptionalT<std::optional<T>> : std::true_type {};
template <class T>
struct IsVectorT : std::false_type {};
template <class T>
struct IsVectorT<std::vector<T>> : std::true_type {};
template <class T>
struct IsPairT : std::false_type {};
template <class A, class B>
struct IsPairT<std::pair<A, B>> : std::true_type {};

// An optional gives the name of its inner type, so std::optional<double> gives "f64". The texts
// for paths, vectors and pairs are repeated in read and must stay the same there. json_expected
// gets a null pointer that only carries the type, so it must not dereference it.
template <class T>
std::string expected_name() {
    if constexpr (std::is_same_v<T, double>) return "f64";
    else if constexpr (std::is_same_v<T, float>) return "f32";
    else if constexpr (std::is_same_v<T, uint32_t>) return "u32";
    else if constexpr (std::is_same_v<T, uint64_t>) return "u64";
    else if constexpr (std::is_same_v<T, int64_t>) return "i64";
    else if constexpr (std::is_same_v<T, bool>) return "a boolean";
    else if constexpr (std::is_same_v<T, std::string>) return "a string";
    else if constexpr (std::is_same_v<T, std::filesystem::path>) return "path string";
    else if constexpr (IsOptionalT<T>::value) return expected_name<typename T::value_type>();
    else if constexpr (IsVectorT<T>::value) return "a sequence";
    else if constexpr (IsPairT<T>::value) return "a tuple of size 2";
    else if constexpr (IsRecord<T>) return std::string(Record<T>::name);
    else if constexpr (IsEnum<T>) return std::string(Enum<T>::name);
    else return json_expected(static_cast<const T*>(nullptr));
}

template <class T>
bool read(Reader& r, T& out);
template <class T>
void write(Writer& w, const T& value);

template <class E>
std::vector<std::string_view> variant_names() {
    std::vector<std::string_view> names;
    for (const auto& [name, value] : Enum<E>::variants) names.push_back(name);
    return names;
}

// The first entry with the value wins, so when two names share a value both can be read but the
// earlier one is written. A value without an entry gives an empty view, so each value that is
// written needs one.
template <class E>
std::string_view variant_name(E value) {
    for (const auto& [name, v] : Enum<E>::variants)
        if (v == value) return name;
    return {};
}

// Both forms end in find, which sets out on a match and otherwise records the unknown name and
// returns false. In the object form out is set before the null and the closing brace are checked.
template <class E>
bool read_enum(Reader& r, E& out) {
    auto find = [&](std::string_view name) {
        for (const auto& [n, v] : Enum<E>::variants) {
            if (n == name) {
                out = v;
                return true;
            }
        }
        return r.unknown_variant(name, variant_names<E>());
    };
    Kind kind = r.peek();
    if (kind == Kind::String) {
        std::string_view name;
        return r.read_string_view(name) && find(name);
    }
    if (kind == Kind::Object) {
        if (!r.begin_object(Enum<E>::name)) return false;
        std::string_view name;
        bool done = false;
        if (!r.next_key(name, done)) return false;
        // An empty object ends here with length 0.
        if (done) return r.invalid_length(0, "map with a single key");
        std::string copy(name);
        if (!find(copy)) return false;
        // No null was taken: if the reader has already failed, that first error stands, otherwise
        // the value found is reported. The result is false either way.
        if (!r.take_null()) return r.ok() && r.invalid_type("unit variant");
        // This call must report the end of the object, which also moves the reader past it; a
        // second key is an error.
        if (!r.next_key(name, done)) return false;
        if (!done) return r.fail_at_key("invalid length 2, expected map with a single key");
        return true;
    }
    return r.invalid_type(Enum<E>::name);
}

// The array form matches values to fields by position. The object form marks each field it reads
// in seen and fills in the unmarked ones after the last key.
template <class T>
bool read_record(Reader& r, T& out) {
    const auto& fields = Record<T>::fields();
    constexpr size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
    // seen is a uint64_t with one bit per field, so a larger record would shift past its width.
    static_assert(count <= 64);
    Kind kind = r.peek();
    if (kind == Kind::Array) {
        if (!r.begin_array(Record<T>::name)) return false;
        size_t index = 0;
        bool done = false;
        bool good = true;
        std::apply(
            [&](const auto&... field) {
                // The fold below calls this for every field and cannot break off, so good turns
                // the remaining calls into no-ops after a failure.
                auto one = [&](const auto& f) {
                    if (!good) return;
                    // Once done is true the array has ended, so next_element is not called again
                    // and the remaining fields take their missing values.
                    if (!done && !r.next_element(done)) {
                        good = false;
                        return;
                    }
                    if (done) {
                        if (!f.missing) {
                            // index counts the values read so far. With the Cut table above, [1]
                            // stops at end with length 1, while [1, 2] succeeds and keep becomes
                            // false.
                            good = r.invalid_length(index, fmt::format("{} with {} elements", Record<T>::name, count));
                            return;
                        }
                        out.*(f.member) = f.missing();
                        return;
                    }
                    if (!read(r, out.*(f.member))) good = false;
                    ++index;
                };
                (one(field), ...);
            },
            fields);
        if (!good) return false;
        if (!done) {
            if (!r.next_element(done)) return false;
            // Reading stops at the first surplus value, so the length given is count + 1 however
            // long the array is: 4 for a Cut written with five values.
            if (!done) return r.fail(fmt::format("invalid length {}, expected {} with {} elements", count + 1,
                                                  Record<T>::name, count));
        }
        return true;
    }
    if (!r.begin_object(Record<T>::name)) return false;
    uint64_t seen = 0;
    std::string_view key;
    bool done = false;
    while (true) {
        if (!r.next_key(key, done)) return false;
        if (done) break;
        bool matched = false;
        bool good = true;
        size_t index = 0;
        std::apply(
            [&](const auto&... field) {
                auto one = [&](const auto& f) {
                    // matched is tested first, so key is not looked at again after read has moved
                    // the reader on.
                    if (!matched && f.key == key) {
                        matched = true;
                        // The bit is the field's position in the table, so index must advance for
                        // fields that do not match as well.
                        if (seen & (uint64_t(1) << index)) {
                            good = r.duplicate_field(key);
                            return;
                        }
                        seen |= uint64_t(1) << index;
                        good = read(r, out.*(f.member));
                    }
                    ++index;
                };
                (one(field), ...);
            },
            fields);
        if (!good) return false;
        // The value of an unknown key must still be consumed, since next_key expects the reader to
        // stand after it.
        if (!matched && !r.skip_value()) return false;
    }
    // If a Cut had only start and keep, seen is binary 101; bit 1 is clear, so end is reported as
    // missing. Defaults are set only here, so they cannot overwrite a value that was read.
    bool good = true;
    size_t index = 0;
    std::apply(
        [&](const auto&... field) {
            auto one = [&](const auto& f) {
                if (good && !(seen & (uint64_t(1) << index))) {
                    if (!f.missing) good = r.missing_field(f.key);
                    else out.*(f.member) = f.missing();
                }
                ++index;
            };
            (one(field), ...);
        },
        fields);
    return good;
}

// The branch is picked by exact type, so an integer type not listed, such as int16_t, falls
// through to json_read.
template <class T>
bool read(Reader& r, T& out) {
    if constexpr (std::is_same_v<T, double>) return r.read_f64(out);
    else if constexpr (std::is_same_v<T, float>) return r.read_f32(out);
    else if constexpr (std::is_same_v<T, uint32_t>) return r.read_u32(out);
    else if constexpr (std::is_same_v<T, uint64_t>) return r.read_u64(out);
    else if constexpr (std::is_same_v<T, int64_t>) return r.read_i64(out);
    else if constexpr (std::is_same_v<T, bool>) return r.read_bool(out);
    else if constexpr (std::is_same_v<T, std::string>) return r.read_string(out);
    else if constexpr (std::is_same_v<T, std::filesystem::path>) {
        std::string text;
        if (!r.read_string(text, "path string")) return false;
        out = std::filesystem::path(std::move(text));
        return true;
    } else if constexpr (IsOptionalT<T>::value) {
        if (r.take_null()) {
            out.reset();
            return true;
        }
        // take_null also returns false when the reader has failed, so ok tells that apart from a
        // value that is present.
        if (!r.ok()) return false;
        typename T::value_type value{};
        if (!read(r, value)) return false;
        out = std::move(value);
        return true;
    } else if constexpr (IsVectorT<T>::value) {
        if (!r.begin_array("a sequence")) return false;
        // Cleared only after the array has opened, so a value of another kind leaves the old
        // elements in place.
        out.clear();
        bool done = false;
        while (true) {
            if (!r.next_element(done)) return false;
            if (done) return true;
            // The element is built empty and then read in place, so it must be default
            // constructible. std::vector<bool> does not fit, because its back() returns a proxy
            // and not a bool&.
            out.emplace_back();
            if (!read(r, out.back())) return false;
        }
    } else if constexpr (IsPairT<T>::value) {
        if (!r.begin_array("a tuple of size 2")) return false;
        size_t n = 0;
        bool done = false;
        while (true) {
            if (!r.next_element(done)) return false;
            if (done) break;
            // Values past the second are skipped but counted, so [1, 2, 3] is reported with length
            // 3.
            bool good = n == 0 ? read(r, out.first) : n == 1 ? read(r, out.second) : r.skip_value();
            if (!good) return false;
            ++n;
        }
        if (n != 2) return r.invalid_length(n, "a tuple of size 2");
        return true;
    } else if constexpr (IsRecord<T>) return read_record(r, out);
    else if constexpr (IsEnum<T>) return read_enum(r, out);
    else return json_read(r, out);
}

// Fields come out in table order, each written through write, so nested records and lists recurse.
template <class T>
void write_record(Writer& w, const T& value) {
    w.begin_object();
    std::apply(
        [&](const auto&... field) {
            auto one = [&](const auto& f) {
                const auto& member = value.*(f.member);
                using M = std::remove_cvref_t<decltype(member)>;
                // Limited to optionals because a plain 0 or false would otherwise count as absent.
                // An absent optional returns before omit is asked; a present one is passed to omit
                // as the optional itself.
                if constexpr (IsOptionalT<M>::value) {
                    if (!member) {
                        if (f.null_when_absent) w.key(f.key).null();
                        return;
                    }
                }
                if (f.omit && f.omit(member)) return;
                w.key(f.key);
                write(w, member);
            };
            (one(field), ...);
        },
        Record<T>::fields());
    w.end_object();
}

// Mirrors the branches of read, so a type added to one needs its counterpart in the other. Nothing
// is returned, so a failure cannot be reported from here.
template <class T>
void write(Writer& w, const T& value) {
    if constexpr (std::is_same_v<T, double>) w.f64(value);
    else if constexpr (std::is_same_v<T, float>) w.f32(value);
    else if constexpr (std::is_same_v<T, uint32_t> || std::is_same_v<T, uint64_t>) w.u64(value);
    else if constexpr (std::is_same_v<T, int64_t>) w.i64(value);
    else if constexpr (std::is_same_v<T, bool>) w.boolean(value);
    else if constexpr (std::is_same_v<T, std::string>) w.string(value);
    // A path is its native text; a caller whose paths may not be UTF-8 checks them first.
    else if constexpr (std::is_same_v<T, std::filesystem::path>) w.string(value.native());
    else if constexpr (IsOptionalT<T>::value) {
        if (value) write(w, *value);
        else w.null();
    } else if constexpr (IsVectorT<T>::value) {
        w.begin_array();
        for (const auto& e : value) write(w, e);
        w.end_array();
    } else if constexpr (IsPairT<T>::value) {
        w.begin_array();
        write(w, value.first);
        write(w, value.second);
        w.end_array();
    } else if constexpr (IsRecord<T>) write_record(w, value);
    else if constexpr (IsEnum<T>) w.string(variant_name(value));
    else json_write(w, value);
}

// Reads one whole text as a T; only white space may follow it.
template <class T>
Result<T> from_json(std::string_view text, Limits limits = {}) {
    Reader r(text, limits);
    T value{};
    // ok is asked first because the constructor cannot return a failure. On any failure the partly
    // filled value is dropped and only the error leaves the function.
    if (!r.ok() || !read(r, value) || !r.finish()) return std::unexpected(r.take_error());
    return value;
}

template <class T>
std::string to_json(const T& value, Style style = Style::Pretty) {
    Writer w(style);
    write(w, value);
    return w.take();
}

}  // namespace base::json
