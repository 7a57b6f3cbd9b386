/*
 * Edits the song list in recording time, places it on the edited timeline and finds the speech to
 * lower it under. The editing functions rely on the list already being in start order and apart.
 * Placement and speech both go through a TimeMap, and a caller that passes the same one to both
 * gets results that agree on cuts and speed.
 */
#include "core/music.hpp"

#include <cmath>
#include <cstdlib>

#include "base/json_number.hpp"
#include "core/float_rules.hpp"
#include "core/time_map.hpp"

namespace vesperlark::core {

namespace {

// JSON has no NaN or infinity, so those become null.
base::json::Value number(double v) {
    if (!std::isfinite(v)) return nullptr;
    return v;
}

// A single-precision value as the double its shortest text reads as (0.8, not 0.800000011920929).
base::json::Value number(float v) {
    if (!std::isfinite(v)) return nullptr;
    return std::strtod(base::json::format_f32(v).c_str(), nullptr);
}

}  // namespace

base::json::Value MusicTrack::to_json() const {
    base::json::Value out = base::json::Value::object();
    out["index"] = static_cast<uint64_t>(index);
    out["at"] = number(at);
    out["until"] = number(until);
    out["from"] = number(from);
    out["volume"] = number(volume);
    out["fade_in"] = number(fade_in);
    out["fade_out"] = number(fade_out);
    return out;
}

void set_music_times(std::vector<Music>& music, size_t i, double start, double end, double duration) {
    if (i >= music.size()) return;
    double lo = i > 0 ? music[i - 1].end : 0.0;
    double next = i + 1 < music.size() ? music[i + 1].start : duration;
    // In a gap under 0.5 s this falls back to lo and the item fills the gap: between 10 and 10.3,
    // start becomes 10 and end 10.3.
    double hi = max_of(lo, next - 0.5);
    double s = clamp_to(start, lo, hi);
    music[i].start = s;
    music[i].end = clamp_to(end, min_of(s + 0.5, next), next);
}

std::optional<size_t> music_index_at(const std::vector<Music>& music, double t) {
    for (size_t i = 0; i < music.size(); ++i)
        if (music[i].start <= t && t < music[i].end) return i;
    return std::nullopt;
}

std::pair<bool, size_t> insert_music(std::vector<Music>& music, Music item, double duration) {
    const double b = item.start;
    // The item playing at b is only shortened once the insertion is sure to happen.
    std::optional<size_t> playing = music_index_at(music, b);
    // Counts the items starting at or before b, which is the insertion place only because the list
    // is in start order.
    size_t position = 0;
    for (const Music& m : music)
        if (m.start <= b) ++position;
    if (playing && b - music[*playing].start < 0.5) return {false, position};
    item.end = min_of(item.end, position < music.size() ? music[position].start : duration);
    if (item.end - b < 0.5) return {false, position};
    // The shortened song doesn't resume: a new item at 12 to 20 inside one lasting 0 to 30 leaves
    // 0 to 12 and 12 to 20, with no music from 20 to 30.
    if (playing) music[*playing].end = b;
    music.insert(music.begin() + static_cast<std::ptrdiff_t>(position), std::move(item));
    return {true, position};
}

std::vector<MusicTrack> music_on_timeline(const Project& project) {
    return music_on_timeline(project, TimeMap(project));
}

std::vector<MusicTrack> music_on_timeline(const Project& project, const TimeMap& map) {
    std::vector<MusicTrack> tracks;
    if (map.kept().empty()) return tracks;
    for (size_t i = 0; i < project.music.size(); ++i) {
        const Music& m = project.music[i];
        double at = map.edited_time_at(m.start);
        double until = map.edited_time_at(m.end);
        // Tested in edited seconds, after cuts and speed have shortened the item, so 0.08 s at
        // double speed (0.04 s) is left out too.
        if (until - at <= 0.05) continue;
        // Half the placed length at most, so fade-in and fade-out can't overlap: a 2 s fade on 3 s
        // becomes 1.5 s.
        double fade = min_of(max_of(m.fade, 0.0), (until - at) / 2);
        tracks.push_back({
            .index = i,
            .at = at,
            .until = until,
            .from = m.from > 0 ? m.from : 0.0,
            .volume = m.volume > 0 ? m.volume : 0.0f,
            .fade_in = fade,
            .fade_out = fade,
        });
    }
    return tracks;
}

std::vector<Range> speech_spans(const Loudness& loudness, float threshold_db, std::span<const Range> kept,
                                double speed) {
    return speech_spans(loudness, threshold_db, TimeMap(std::vector<Range>(kept.begin(), kept.end()), speed));
}

std::vector<Range> speech_spans(const Loudness& loudness, float threshold_db, const TimeMap& map) {
    const double speed = map.speed();
    const double w = loudness.window;
    std::vector<Range> spans;
    for (size_t k = 0; k < loudness.db.size(); ++k) {
        if (!(loudness.db[k] >= threshold_db)) continue;
        double start = static_cast<double>(k) * w;
        double end = static_cast<double>(k + 1) * w;
        if (!spans.empty() && start - spans.back().second < 0.8) spans.back().second = end;
        else spans.emplace_back(start, end);
    }
    std::vector<Range> mapped;
    // The gap limit is in edited seconds: 1.4 at normal speed, 1.0 at double speed.
    const double join = 0.8 / speed + 0.6;
    for (const auto& [start, end] : spans) {
        // Length is measured in recording seconds, before mapping, so speed doesn't change which
        // short noises are dropped.
        if (end - start < 0.15) continue;
        double a = map.edited_time_at(start);
        double b = map.edited_time_at(end);
        if (a >= b) continue;
        if (!mapped.empty() && a - mapped.back().second < join) mapped.back().second = b;
        else mapped.emplace_back(a, b);
    }
    return mapped;
}

std::vector<Range> voice_ranges(const Project& project, const Loudness& loudness) {
    return voice_ranges(project, loudness, TimeMap(project));
}

std::vector<Range> voice_ranges(const Project& project, const Loudness& loudness, const TimeMap& timeline) {
    // Sharing the pause threshold makes the two rules meet exactly: find_blanks takes values below
    // it as quiet, speech_spans those at or above it as loud.
    float threshold = project.blanks ? project.blanks->threshold_db : -45.0f;
    return speech_spans(loudness, threshold, timeline);
}

}  // namespace vesperlark::core
