/*
 * Answers questions about a take's pointer at a given time from its recorded samples and clicks.
 * The lookups bisect their list, so it has to be ascending, and nothing here sorts the samples or
 * clicks first. smoothed_cursor_path returns one sample per input with the time unchanged, so its
 * result can go to sample_at like the raw list. cursor_move_times builds the list that
 * idle_cursor_alpha then reads.
 */
#include "core/cursor.hpp"

#include <algorithm>
#include <cmath>

#include "base/file.hpp"
#include "core/float_rules.hpp"

namespace vesperlark::core {

base::Result<EventLog> parse_events(std::string_view text) { return base::json::from_json<EventLog>(text); }

EventLog load_events(const std::filesystem::path& path) {
    auto text = base::read_file(path);
    if (!text) return {};
    auto log = parse_events(*text);
    return log ? std::move(*log) : EventLog{};
}

std::optional<Point> sample_at(const std::vector<CursorSample>& samples, double t) {
    if (samples.empty()) return std::nullopt;
    auto it = std::upper_bound(samples.begin(), samples.end(), t,
                               [](double value, const CursorSample& s) { return value < s.t; });
    // upper_bound finds the first sample later than t, so past these two exits a.t <= t < b.t
    // holds: the division below can't be by zero, even where samples share a time.
    if (it == samples.begin()) return Point{samples.front().x, samples.front().y};
    if (it == samples.end()) return Point{samples.back().x, samples.back().y};
    const CursorSample& a = *(it - 1);
    const CursorSample& b = *it;
    float f = static_cast<float>((t - a.t) / (b.t - a.t));
    return Point{a.x + f * (b.x - a.x), a.y + f * (b.y - a.y)};
}

std::optional<Point> EventLog::cursor_at(double t) const { return sample_at(cursor, t); }

std::vector<CursorSample> smoothed_cursor_path(const std::vector<CursorSample>& samples, double w) {
    if (!(w >= 0)) w = 0;
    const size_t count = samples.size();
    std::vector<CursorSample> out;
    out.reserve(count);
    size_t hi = 0;
    size_t lo = 0;
    double sum_x = 0;
    double sum_y = 0;
    for (size_t i = 0; i < count; ++i) {
        const CursorSample& s = samples[i];
        if (i == 0 || i + 1 == count) {
            out.push_back(s);
            continue;
        }
        // The sums cover samples [lo, hi), and both edges only move forward, so each sample is
        // added and taken off at most once. The first sample's turn skips this loop, but hi is
        // still 0, so the second turn picks it up.
        while (hi < count && samples[hi].t <= s.t + w) {
            sum_x += samples[hi].x;
            sum_y += samples[hi].y;
            ++hi;
        }
        // lo < hi holds by itself for samples in time order; the test keeps samples out of
        // order (a damaged file) from running past the window.
        while (lo < hi && samples[lo].t < s.t - w) {
            sum_x -= samples[lo].x;
            sum_y -= samples[lo].y;
            ++lo;
        }
        // With nothing in the window the average would divide by zero.
        if (hi == lo) {
            out.push_back(s);
            continue;
        }
        double n = static_cast<double>(hi - lo);
        out.push_back({s.t, static_cast<float>(sum_x / n), static_cast<float>(sum_y / n)});
    }
    return out;
}

std::vector<double> cursor_move_times(const std::vector<CursorSample>& samples, const std::vector<Click>& clicks) {
    std::vector<double> moves{0.0};
    if (!samples.empty()) {
        float rx = samples.front().x;
        float ry = samples.front().y;
        for (const CursorSample& s : samples) {
            float dx = s.x - rx;
            float dy = s.y - ry;
            // Measured from the last accepted position, not the previous sample, so slow drift
            // adds up: steps of 0.0015 count at the second, 0.003 away.
            if (std::sqrt(dx * dx + dy * dy) > 0.002f) {
                moves.push_back(s.t);
                rx = s.x;
                ry = s.y;
            }
        }
    }
    for (const Click& c : clicks) moves.push_back(c.t);
    // Clicks were appended behind the samples, and idle_cursor_alpha needs one ascending list.
    // total_less gives even a NaN time a fixed place, where plain < would break the sort's
    // ordering rule.
    std::stable_sort(moves.begin(), moves.end(), [](double a, double b) { return total_less(a, b); });
    return moves;
}

float idle_cursor_alpha(const std::vector<double>& moves, double t) {
    size_t n = static_cast<size_t>(std::upper_bound(moves.begin(), moves.end(), t) - moves.begin());
    double last = n > 0 ? moves[n - 1] : 0.0;
    double fade_in = n < moves.size() ? 1.0 - clamp_to((moves[n] - t) / 0.3, 0.0, 1.0) : 0.0;
    double fade_out = 1.0 - clamp_to((t - last - 1.5) / 0.3, 0.0, 1.0);
    double v = max_of(fade_out, fade_in);
    // Smoothstep eases both ends of the fade: 1.575 s after the last activity v is 0.75 and the
    // opacity about 0.84.
    return static_cast<float>(v * v * (3.0 - 2.0 * v));
}

std::optional<Click> active_click(const std::vector<Click>& clicks, double t) {
    auto it = std::upper_bound(clicks.begin(), clicks.end(), t,
                               [](double value, const Click& c) { return value < c.t; });
    if (it == clicks.begin()) return std::nullopt;
    const Click& c = *(it - 1);
    // Only the newest click is tested, so a second click replaces the first at once. One at 2.0 s
    // shows at 2.49 and is gone at 2.5.
    if ((t - c.t) * 2 < 1) return c;
    return std::nullopt;
}

}  // namespace vesperlark::core
