#pragma once
// The pointer's samples and clicks of a take (events.json).

#include <filesystem>
#include <vector>

#include "base/json_record.hpp"

namespace vesperlark::core {

struct CursorSample {
    double t = 0;  // recording seconds
    float x = 0;   // fractions of the recorded display, not clamped
    float y = 0;
    bool operator==(const CursorSample&) const = default;
};

enum class Button { Left, Right };

struct Click {
    double t = 0;
    float x = 0;
    float y = 0;
    Button button = Button::Left;
    bool operator==(const Click&) const = default;
};

struct EventLog {
    std::vector<CursorSample> cursor;
    std::vector<Click> clicks;
    bool operator==(const EventLog&) const = default;
};

// Reads events.json; a missing, unreadable or damaged file gives an empty log.
EventLog load_events(const std::filesystem::path& path);
base::Result<EventLog> parse_events(std::string_view text);

}  // namespace vesperlark::core

template <>
struct base::json::Record<vesperlark::core::CursorSample> {
    using S = vesperlark::core::CursorSample;
    static constexpr std::string_view name = "struct CursorSample";
    static const auto& fields() {
        static const auto table = std::make_tuple(required("t", &S::t), required("x", &S::x), required("y", &S::y));
        return table;
    }
};

template <>
struct base::json::Enum<vesperlark::core::Button> {
    static constexpr std::string_view name = "enum Button";
    static constexpr std::array<std::pair<std::string_view, vesperlark::core::Button>, 2> variants{
        {{"Left", vesperlark::core::Button::Left}, {"Right", vesperlark::core::Button::Right}}};
};

template <>
struct base::json::Record<vesperlark::core::Click> {
    using C = vesperlark::core::Click;
    static constexpr std::string_view name = "struct Click";
    static const auto& fields() {
        static const auto table = std::make_tuple(required("t", &C::t), required("x", &C::x), required("y", &C::y),
                                                  required("button", &C::button));
        return table;
    }
};

template <>
struct base::json::Record<vesperlark::core::EventLog> {
    using E = vesperlark::core::EventLog;
    static constexpr std::string_view name = "struct EventLog";
    static const auto& fields() {
        static const auto table = std::make_tuple(required("cursor", &E::cursor), required("clicks", &E::clicks));
        return table;
    }
};
