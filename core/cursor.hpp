#pragma once
// The pointer's samples and clicks of a take (events.json), and what the preview and the
// export draw from them: the pointer's position at any time, its smoothed path, the moments
// it moved or clicked, its opacity while it rests, and the click whose ring is showing.
// Samples and clicks lie in time order as the recorder writes them; every lookup relies on it.

#include <filesystem>
#include <optional>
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

// A pointer position in fractions of the recorded display.
struct Point {
    float x = 0;
    float y = 0;
    bool operator==(const Point&) const = default;
};

struct EventLog {
    std::vector<CursorSample> cursor;
    std::vector<Click> clicks;

    // The pointer at recording time t (see sample_at); none without samples.
    std::optional<Point> cursor_at(double t) const;

    bool operator==(const EventLog&) const = default;
};

// The position at t, interpolated between the samples around it; before the first sample the
// first position, at or after the last the last one; none without samples.
std::optional<Point> sample_at(const std::vector<CursorSample>& samples, double t);

// A centred moving average over [t - w, t + w] (both ends included), in one linear pass; the
// first and last samples stay as they are. A half window that is negative or NaN, which only
// a hand-edited style holds, counts as 0.
std::vector<CursorSample> smoothed_cursor_path(const std::vector<CursorSample>& samples, double w);

// The moments the pointer counts as active, ascending: 0, every sample that lies more than
// 0.002 of the display from the last such sample, and every click.
std::vector<double> cursor_move_times(const std::vector<CursorSample>& samples, const std::vector<Click>& clicks);

// The resting pointer's opacity: fully visible for 1.5 s after the last activity, fading out
// over 0.3 s, and fading back in over the 0.3 s before the next.
float idle_cursor_alpha(const std::vector<double>& moves, double t);

// The latest click at or before t while it is less than 0.5 s old.
std::optional<Click> active_click(const std::vector<Click>& clicks, double t);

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
