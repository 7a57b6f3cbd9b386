/*
 * Turns measured sound levels into pauses to cut and a noise floor. detect_blank_cuts runs
 * find_blanks afresh and takes only the keep flags from the earlier cuts, so their old edges are
 * dropped. Nothing here holds state between calls.
 */
#include "core/loudness.hpp"

#include <algorithm>
#include <cmath>

#include "base/file.hpp"
#include "core/float_rules.hpp"

namespace vesperlark::core {

base::Result<Loudness> Loudness::parse(std::string_view text) { return base::json::from_json<Loudness>(text); }

base::Result<Loudness> Loudness::load(const std::filesystem::path& path) {
    std::string text = TRY(base::read_file(path));
    return parse(text);
}

std::string Loudness::to_json() const { return base::json::to_json(*this, base::json::Style::Compact); }

std::vector<Cut> find_blanks(const Loudness& loudness, double duration, const BlankParams& params) {
    std::vector<Cut> cuts;
    const double w = loudness.window;
    // Written as a negation so that a NaN window is turned away along with zero and negative ones.
    if (!(w > 0)) return cuts;
    // Kept as a float: a tiny window would give a count no integer holds.
    const double need = max_of(std::ceil(params.min_pause_secs / w), 1.0);
    const std::vector<float>& db = loudness.db;
    const size_t n = db.size();
    const float threshold = params.threshold_db;
    size_t i = 0;
    while (i < n) {
        if (!(db[i] < threshold)) {
            ++i;
            continue;
        }
        size_t a = i;
        while (i < n && db[i] < threshold) ++i;
        if (a == 0 && i == n) break;
        if (static_cast<double>(i - a) < need) continue;
        // With 0.05 s windows and a 0.25 s margin, quiet values 20 to 49 give a cut from 1.25 to
        // 2.25.
        double start = a == 0 ? 0.0 : static_cast<double>(a) * w + params.margin_secs;
        double end = i == n ? duration : min_of(static_cast<double>(i) * w - params.margin_secs, duration);
        // Margins can use up a short run: 0.4 s of quiet less 0.25 s on both sides leaves nothing
        // to cut.
        if (end > start) cuts.push_back({start, end, false});
    }
    return cuts;
}

std::vector<Cut> detect_blank_cuts(const std::vector<Cut>& current, const Loudness& loudness, double duration,
                                   const BlankParams& params) {
    std::vector<Cut> cuts = find_blanks(loudness, duration, params);
    for (Cut& cut : cuts) {
        double m = (cut.start + cut.end) * 0.5;
        cut.keep = std::any_of(current.begin(), current.end(),
                               [&](const Cut& c) { return c.keep && c.start <= m && m < c.end; });
    }
    return cuts;
}

std::optional<float> loudness_floor(const Loudness& loudness) {
    std::vector<float> values;
    for (float v : loudness.db)
        if (v > -100.0f) values.push_back(v);
    if (values.empty()) return std::nullopt;
    std::stable_sort(values.begin(), values.end(), [](float a, float b) { return total_less(a, b); });
    // Integer division picks the index: 25 values give 2, the third lowest, and fewer than 10 give
    // the lowest.
    return values[values.size() / 10];
}

}  // namespace vesperlark::core
