/*
 * Works out which stretches of a recording stay in the video and maps times between the recording
 * and the edited result. kept_ranges is the base: the edited duration, clip and a TimeMap made
 * from a project start from its sorted, disjoint list. The free mapping functions walk that list,
 * while TimeMap stores running sums and searches them, using the same arithmetic in the same order
 * so that both agree. The helpers for splits and ranges edit the caller's list in place.
 */
#include "core/time_map.hpp"

#include <algorithm>
#include <cmath>

#include "core/float_rules.hpp"

namespace vesperlark::core {
namespace {

// Looks at starts alone; ranges with equal starts keep their order. A plain < would not be a valid
// ordering for the sort if a start were NaN.
void sort_by_start(std::vector<Range>& ranges) {
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const Range& a, const Range& b) { return total_less(a.first, b.first); });
}

}  // namespace

double speed(const Project& project) {
    // Tested before clamping, so an infinite speed gives 1 and not the upper limit 4. The result
    // lies in [0.25, 4], so callers can divide by it.
    if (!std::isfinite(project.speed)) return 1.0;
    return clamp_to(project.speed, 0.25, 4.0);
}

// Gathers the dropped spans, sorts them, then sweeps once and keeps what lies between them. With
// duration 10 and removed ranges (2, 5) and (4, 6), the result is (0, 2) and (6, 10).
std::vector<Range> kept_ranges(const Project& project) {
    std::vector<Range> dropped;
    auto drop = [&](double start, double end) {
        double s = max_of(start, 0.0);
        double e = min_of(end, project.duration);
        // Spans that are empty, reversed or wholly outside the recording disappear here, after
        // being cut to [0, duration].
        if (e > s) dropped.emplace_back(s, e);
    };
    // Pause cuts count while blanks is set, and a cut marked keep stays in the video. The removed
    // ranges below apply either way.
    if (project.blanks) {
        for (const Cut& cut : project.cuts)
            if (!cut.keep) drop(cut.start, cut.end);
    }
    for (const Range& r : project.removed) drop(r.first, r.second);
    sort_by_start(dropped);

    std::vector<Range> kept;
    double c = 0;
    for (const Range& span : dropped) {
        if (span.first > c) kept.emplace_back(c, span.first);
        // A span can lie inside an earlier one: after (1, 8), the span (2, 3) must not pull c back
        // to 3.
        c = max_of(c, span.second);
    }
    if (project.duration > c) kept.emplace_back(c, project.duration);
    return kept;
}

double total_length(std::span<const Range> ranges) {
    double sum = 0;
    for (const Range& r : ranges) sum += r.second - r.first;
    return sum;
}

double edited_duration(const Project& project) { return total_length(kept_ranges(project)) / speed(project); }

// With kept ranges (0, 2) and (6, 10) at speed 2, t = 7 gives (2 + 1) / 2 = 1.5. A t of 4 lies in
// the gap, so the walk stops with 2 kept seconds and gives 1.
double edited_time_at(std::span<const Range> kept, double speed, double t) {
    double k = 0;
    for (const Range& r : kept) {
        if (t < r.first) break;
        if (t < r.second) {
            k += t - r.first;
            break;
        }
        k += r.second - r.first;
    }
    return k / speed;
}

// The time still to place is measured as r minus the kept time before the range (rather than
// by subtracting each length in turn), so that TimeMap's binary search gives the same bits.
double recording_time_at(std::span<const Range> kept, double speed, double e) {
    double r = max_of(e * speed, 0.0);
    double before = 0;
    for (const Range& range : kept) {
        double after = before + (range.second - range.first);
        // The strict comparison sends a seam to the later range: with (0, 2) and (6, 10) at speed
        // 1, e = 2 is not below 2, so the answer is 6.
        if (r < after) return range.first + (r - before);
        before = after;
    }
    return kept.empty() ? 0.0 : kept.back().second;
}

std::vector<Range> complement_ranges(std::span<const Range> ranges, double end) {
    std::vector<Range> gaps;
    double c = 0;
    for (const Range& r : ranges) {
        if (r.first > c) gaps.emplace_back(c, r.first);
        // Takes the end as it is, without a maximum, so the list must be sorted and disjoint; a
        // nested range would move c backwards.
        c = r.second;
    }
    if (end > c) gaps.emplace_back(c, end);
    return gaps;
}

bool time_in_ranges(std::span<const Range> ranges, double t) {
    for (const Range& r : ranges)
        if (r.first <= t && t < r.second) return true;
    return false;
}

// One point decides for the whole clip, even if it is partly covered: for the range (2, 6), the
// clip from 0 to 5 counts as inside because 2.5 is. The clip's own ends, which may touch a range,
// play no part.
bool midpoint_in_ranges(std::span<const Range> ranges, double a, double b) {
    return time_in_ranges(ranges, (a + b) * 0.5);
}

std::vector<Range> clips_between_splits(std::span<const double> splits, double duration) {
    std::vector<Range> clips;
    double p = 0;
    for (double s : splits) {
        // Splits at 0, at the duration, outside the recording or NaN are passed over, so no clip
        // is empty on their account.
        if (!(0 < s && s < duration)) continue;
        // Expects the splits in rising order. A duplicate is not above p and is skipped.
        if (s > p) {
            clips.emplace_back(p, s);
            p = s;
        }
    }
    clips.emplace_back(p, duration);
    return clips;
}

bool add_split(std::vector<double>& splits, double duration, double t) {
    // In a 10 s recording t may run from 0.1 to 9.9; one shorter than 0.2 s takes no split.
    if (t < 0.1 || t > duration - 0.1) return false;
    for (double s : splits)
        if (std::fabs(s - t) < 0.1) return false;
    splits.push_back(t);
    // clips_between_splits relies on this order.
    std::stable_sort(splits.begin(), splits.end(), [](double a, double b) { return total_less(a, b); });
    return true;
}

void add_range(std::vector<Range>& ranges, double start, double end) {
    ranges.emplace_back(start, end);
    sort_by_start(ranges);
    std::vector<Range> merged;
    merged.reserve(ranges.size());
    for (const Range& r : ranges) {
        // The list is sorted, so a range can meet just the last merged one. Adding (2, 5) to (0,
        // 2) and (5, 6) gives (0, 6).
        if (!merged.empty() && merged.back().second + 1e-9 >= r.first) {
            merged.back().second = max_of(merged.back().second, r.second);
        } else {
            merged.push_back(r);
        }
    }
    ranges = std::move(merged);
}

// Needs a <= b. A range leaves up to two pieces: (0, 10) without (3, 5) becomes (0, 3) and (5,
// 10). One wholly before a or after b comes through unchanged as a single piece, unless it is 1e-9
// s or shorter.
void subtract_range(std::vector<Range>& ranges, double a, double b) {
    std::vector<Range> pieces;
    pieces.reserve(ranges.size() + 1);
    for (const auto& [s, e] : ranges) {
        double left_end = min_of(e, a);
        if (left_end - s > 1e-9) pieces.emplace_back(s, left_end);
        double right_start = max_of(s, b);
        if (e - right_start > 1e-9) pieces.emplace_back(right_start, e);
    }
    ranges = std::move(pieces);
}

std::optional<Project> clip(const Project& project, double a, double b) {
    std::vector<Range> kept = kept_ranges(project);
    double s = speed(project);
    double length = total_length(kept) / s;
    double end = min_of(b, length);
    double start = max_of(a, 0.0);
    // Measured in edited seconds. It also catches a start past the end of the video, where the
    // difference is negative.
    if (end - start < 0.5) return std::nullopt;
    // The ends are mapped through the original kept ranges. With duration 10, (2, 6) removed and
    // speed 1, the span 1 to 4 maps to 1 and 8, so (0, 1) and (8, 10) are removed too, leaving 1 +
    // 2 = 3 seconds.
    double start_r = recording_time_at(kept, s, start);
    double end_r = recording_time_at(kept, s, end);
    Project copy = project;
    if (start_r > 0) add_range(copy.removed, 0, start_r);
    if (project.duration > end_r) add_range(copy.removed, end_r, project.duration);
    return copy;
}

// before_ starts with 0 and gets one more entry than kept_, so it is not empty even without kept
// ranges, and edited_duration can read its last entry. The argument has been moved from, so the
// body must use kept_.
TimeMap::TimeMap(std::vector<Range> kept, double speed) : kept_(std::move(kept)), speed_(speed) {
    before_.reserve(kept_.size() + 1);
    double sum = 0;
    before_.push_back(sum);
    for (const Range& r : kept_) {
        sum += r.second - r.first;
        before_.push_back(sum);
    }
}

// The qualified name is needed because the member speed() hides the free function inside the
// class.
TimeMap::TimeMap(const Project& project) : TimeMap(kept_ranges(project), core::speed(project)) {}

double TimeMap::kept_time_at(double t) const {
    // The first range that ends after t; the ranges before it lie wholly before t.
    auto it = std::upper_bound(kept_.begin(), kept_.end(), t,
                               [](double value, const Range& r) { return value < r.second; });
    size_t i = static_cast<size_t>(it - kept_.begin());
    // The index test must come first, since the iterator cannot be read at the end of the list.
    // Past the last range before_[i] is the total; inside a gap it is the kept time up to that
    // gap.
    if (i == kept_.size() || t < it->first) return before_[i];
    return before_[i] + (t - it->first);
}

double TimeMap::edited_time_at(double t) const { return kept_time_at(t) / speed_; }

double TimeMap::recording_time_at(double e) const {
    double r = max_of(e * speed_, 0.0);
    // The first range whose end, in kept time, lies after r.
    auto it = std::upper_bound(before_.begin() + 1, before_.end(), r);
    // The search skips the leading 0, so i is the index of the range whose end was found. With
    // before_ = {0, 2, 6} and r = 2, it finds 6 and i = 1: a seam goes to the later range, as in
    // the free function.
    size_t i = static_cast<size_t>(it - (before_.begin() + 1));
    if (i == kept_.size()) return kept_.empty() ? 0.0 : kept_.back().second;
    return kept_[i].first + (r - before_[i]);
}

}  // namespace vesperlark::core
