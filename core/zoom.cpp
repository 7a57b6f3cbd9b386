/*
 * Fits edited masks and zooms into the recording's length and picture, derives zooms from clicks,
 * and works out which part of the picture shows at a given time. Moving and inserting a zoom look
 * only at its direct neighbours in the list, so both rely on start order without overlaps and keep
 * it. The lookup by time takes the first zoom that contains the moment.
 */
#include "core/zoom.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/float_rules.hpp"

namespace vesperlark::core {

void set_mask_times(Mask& mask, double start, double end, double duration) {
    // The start yields first, to leave room for 0.1 s: with a duration of 10, times 9.98 to 12
    // become 9.9 to 10. In a recording shorter than 0.1 s the area starts at 0 and ends at the
    // duration.
    double s = clamp_to(start, 0.0, max_of(duration - 0.1, 0.0));
    double lo = min_of(s + 0.1, duration);
    mask.start = s;
    mask.end = clamp_to(end, lo, duration);
}

void set_mask_rect(Mask& mask, float x, float y, float w, float h) {
    mask.w = clamp_to(w, 0.005f, 1.0f);
    mask.h = clamp_to(h, 0.005f, 1.0f);
    mask.x = clamp_to(x, 0.0f, 1.0f - mask.w);
    mask.y = clamp_to(y, 0.0f, 1.0f - mask.h);
}

Mask Mask::create(double start, double end, Rect rect, Cover cover, double duration) {
    Mask mask;
    set_mask_times(mask, start, end, duration);
    set_mask_rect(mask, rect.x, rect.y, rect.w, rect.h);
    mask.cover = cover;
    return mask;
}

void set_zoom_times(std::vector<Zoom>& zooms, size_t i, double start, double end, double duration) {
    if (i >= zooms.size()) return;
    double lo = i > 0 ? zooms[i - 1].end : 0.0;
    double hi = i + 1 < zooms.size() ? zooms[i + 1].start : duration;
    // Between a zoom ending at 2 and one starting at 5, a request for 4.9 to 6 becomes 4.7 to 5.
    // In a gap from 2 to 2.2 both bounds of the start fall on 2, and the end is forced to 2.2.
    double s = clamp_to(start, lo, max_of(hi - 0.3, lo));
    zooms[i].start = s;
    zooms[i].end = clamp_to(end, min_of(s + 0.3, hi), hi);
}

std::pair<bool, size_t> insert_zoom(std::vector<Zoom>& zooms, Zoom zoom) {
    // The count of zooms starting no later is the insertion index only because the list is sorted;
    // an equal start goes after the existing zoom.
    size_t p = static_cast<size_t>(
        std::count_if(zooms.begin(), zooms.end(), [&](const Zoom& z) { return z.start <= zoom.start; }));
    if (p > 0 && zooms[p - 1].end > zoom.start) return {false, p};
    // Shortening comes before the length test: a zoom from 3 to 5 ahead of one starting at 3.2 is
    // left with 0.2 s and refused.
    if (p < zooms.size()) zoom.end = min_of(zoom.end, zooms[p].start);
    if (zoom.end - zoom.start < 0.3) return {false, p};
    zooms.insert(zooms.begin() + static_cast<std::ptrdiff_t>(p), zoom);
    return {true, p};
}

std::vector<Zoom> suggest_zooms(const std::vector<Click>& clicks, double duration, double lead, double hold,
                                double merge_gap, float scale) {
    struct Candidate {
        Zoom zoom;
        int count;
    };
    std::vector<Candidate> candidates;
    for (const Click& click : clicks) {
        double s = std::max(click.t - lead, 0.0);
        double e = std::min(click.t + hold, duration);
        // Only the last candidate is compared, so clicks must come in time order. The gap runs
        // from that candidate's end to this click's start: with lead 0.5, hold 1.5 and merge_gap
        // 0.5, clicks at 2 and 4 join, since 3.5 <= 3.5 + 0.5.
        if (!candidates.empty() && s <= candidates.back().zoom.end + merge_gap) {
            Candidate& c = candidates.back();
            c.zoom.end = std::max(c.zoom.end, e);
            c.count += 1;
            float n = static_cast<float>(c.count);
            // Running mean, which needs no stored sum: x values 0.2, 0.4 and 0.9 give 0.2, then
            // 0.3, then 0.5.
            c.zoom.x = c.zoom.x + (click.x - c.zoom.x) / n;
            c.zoom.y = c.zoom.y + (click.y - c.zoom.y) / n;
            continue;
        }
        candidates.push_back({Zoom{s, e, scale, click.x, click.y}, 1});
    }
    std::vector<Zoom> zooms;
    // A click lead seconds or more past the duration has an end no later than its start, and is
    // dropped here.
    for (const Candidate& c : candidates)
        if (c.zoom.end > c.zoom.start) zooms.push_back(c.zoom);
    return zooms;
}

Rect zoom_rect_at(std::span<const Zoom> zooms, double t) {
    auto it = std::find_if(zooms.begin(), zooms.end(), [&](const Zoom& z) { return z.start <= t && t < z.end; });
    if (it == zooms.end()) return {0, 0, 1, 1};
    const Zoom& z = *it;
    // Each ramp lasts 0.6 s, or half of a zoom shorter than 1.2 s, so that easing in and out meet
    // in the middle instead of overlapping.
    double ramp = std::min((z.end - z.start) * 0.5, 0.6);
    double e = clamp_to(std::min((t - z.start) / ramp, (z.end - t) / ramp), 0.0, 1.0);
    // This curve runs from 0 to 1 with no speed or acceleration at either end, so the picture
    // starts and stops moving without a jolt.
    float s = static_cast<float>(e * e * e * (e * (6 * e - 15) + 10));
    float scale = std::isnan(z.scale) ? 1.0f : clamp_to(z.scale, 1.0f, std::numeric_limits<float>::max());
    float size = 1.0f / ((scale - 1.0f) * s + 1.0f);
    float half = size / 2.0f;
    // At full scale 2 the half size is 0.25, so a focus at 0.9 is held at 0.75 and the view ends
    // exactly at the picture's edge.
    float cx = clamp_to((z.x - 0.5f) * s + 0.5f, half, 1.0f - half);
    float cy = clamp_to((z.y - 0.5f) * s + 0.5f, half, 1.0f - half);
    return {cx - half, cy - half, size, size};
}

}  // namespace vesperlark::core
