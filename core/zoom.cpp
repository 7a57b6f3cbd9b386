#include "core/zoom.hpp"

#include <algorithm>

namespace vesperlark::core {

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
        if (!candidates.empty() && s <= candidates.back().zoom.end + merge_gap) {
            Candidate& c = candidates.back();
            c.zoom.end = std::max(c.zoom.end, e);
            c.count += 1;
            float n = static_cast<float>(c.count);
            c.zoom.x = c.zoom.x + (click.x - c.zoom.x) / n;
            c.zoom.y = c.zoom.y + (click.y - c.zoom.y) / n;
            continue;
        }
        candidates.push_back({Zoom{s, e, scale, click.x, click.y}, 1});
    }
    std::vector<Zoom> zooms;
    for (const Candidate& c : candidates)
        if (c.zoom.end > c.zoom.start) zooms.push_back(c.zoom);
    return zooms;
}

}  // namespace vesperlark::core
