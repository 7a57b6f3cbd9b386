#pragma once
// Kept ranges and the time map. A take's recording is never cut: the project only says which
// stretches of recording time leave the video (removed ranges, cut pauses) and how fast the
// rest plays. From that come the kept ranges (sorted, disjoint, not touching, each of positive
// length, inside [0, duration]) and the map between recording time and edited time (seconds
// of the exported video). Also the range algebra that keeps the project's splits and removed
// ranges, and the cut-out copy of a project that a clip export renders.
//
// The operations on a project are free functions because `Project::speed` is the stored field:
// `speed(project)` is the effective speed every consumer uses.
//
// A time t lies in a range (start, end) when start <= t < end.

#include <optional>
#include <span>
#include <vector>

#include "core/project.hpp"

namespace vesperlark::core {

// The effective speed: 1 when the stored speed is not finite, else it clamped to [0.25, 4].
double speed(const Project& project);
// The stretches of recording time that stay in the video, in order.
std::vector<Range> kept_ranges(const Project& project);
// The length of the exported video: the kept length divided by the effective speed.
double edited_duration(const Project& project);

// Recording time to edited time: the kept time before t, divided by the speed. Continuous and
// never decreasing; a time inside a dropped span maps to the moment that span was cut out.
double edited_time_at(std::span<const Range> kept, double speed, double t);
// Edited time back to recording time. An edited time exactly on the seam of two kept ranges
// maps to the start of the later one; the edited duration (or more) maps to the end of the
// last kept range; with no kept range at all the answer is 0.
double recording_time_at(std::span<const Range> kept, double speed, double e);

// Sum of end - start.
double total_length(std::span<const Range> ranges);
// The gaps of a sorted, disjoint list within [0, end].
std::vector<Range> complement_ranges(std::span<const Range> ranges, double end);
bool time_in_ranges(std::span<const Range> ranges, double t);
// Whether (a + b) / 2 lies in one of the ranges: is the clip [a, b] left out?
bool midpoint_in_ranges(std::span<const Range> ranges, double a, double b);

// The clips between the splits, covering [0, duration] end to end; always at least one.
std::vector<Range> clips_between_splits(std::span<const double> splits, double duration);
// Adds a split at t unless it lies within 0.1 s of either end or of another split.
bool add_split(std::vector<double>& splits, double duration, double t);
// Adds (start, end) and merges ranges that overlap or lie within 1e-9 s of each other.
void add_range(std::vector<Range>& ranges, double start, double end);
// Takes (a, b) out of every range; pieces of 1e-9 s or less vanish.
void subtract_range(std::vector<Range>& ranges, double a, double b);

// A copy of the project whose video is the edited span [a, b] of this one's: the same edit
// decisions, with the recording outside the span added to `removed`. None when the span,
// capped to the edited video, is shorter than 0.5 s.
std::optional<Project> clip(const Project& project, double a, double b);

// The time map over one set of kept ranges, for loops that map many times (one lookup per
// output frame): each lookup is a binary search, and gives the same numbers as
// edited_time_at and recording_time_at over the same ranges and speed. One made from the
// project is an export's timeline: made once, and handed to every step that places something
// on it.
class TimeMap {
public:
    // `kept` must hold kept ranges (sorted, disjoint, of positive length).
    TimeMap(std::vector<Range> kept, double speed);
    explicit TimeMap(const Project& project);

    double edited_time_at(double t) const;
    double recording_time_at(double e) const;
    // The kept time before t, at the recording's pace (edited_time_at times the speed, exactly).
    double kept_time_at(double t) const;

    const std::vector<Range>& kept() const { return kept_; }
    double speed() const { return speed_; }
    double edited_duration() const { return before_.back() / speed_; }

private:
    std::vector<Range> kept_;
    std::vector<double> before_;  // before_[i]: kept time before range i; before_[n]: the total
    double speed_;
};

}  // namespace vesperlark::core
