#pragma once
// Songs under the video: the rules that keep the project's music items in start order and
// apart, their placement on the edited timeline (for the preview page and the export's sound
// graph), and the spans of speech under which the music is lowered (ducking).

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/json_value.hpp"
#include "core/loudness.hpp"
#include "core/project.hpp"
#include "core/time_map.hpp"

namespace vesperlark::core {

// One song placed on the edited timeline; computed, never stored.
struct MusicTrack {
    size_t index = 0;    // position in the project's music list (items left out still count)
    double at = 0;       // edited seconds
    double until = 0;
    double from = 0;     // seconds into the song; negative or NaN as 0
    float volume = 1;    // negative or NaN as 0
    double fade_in = 0;  // at most half the placed length
    double fade_out = 0;

    // {"index", "at", "until", "from", "volume", "fade_in", "fade_out"}; a number that is not
    // finite is null.
    base::json::Value to_json() const;

    bool operator==(const MusicTrack&) const = default;
};

// Moves item i between its neighbours and inside the recording, at least 0.5 s long where the
// room allows. An index outside the list changes nothing.
void set_music_times(std::vector<Music>& music, size_t i, double start, double end, double duration);

// The first item with start <= t < end.
std::optional<size_t> music_index_at(const std::vector<Music>& music, double t);

// Inserts the item in start order: an item playing at its start ends there, and the new one
// ends at the next item's start (or the recording's end). Refused when it starts less than
// 0.5 s into a playing item or would be shorter than 0.5 s; a refusal leaves the list exactly
// as it was. Gives (inserted, the position it took or would have taken).
std::pair<bool, size_t> insert_music(std::vector<Music>& music, Music item, double duration);

// The project's items on the edited timeline; those that lie wholly in cut-out time are left out.
std::vector<MusicTrack> music_on_timeline(const Project& project);
// The same over the project's timeline made already.
std::vector<MusicTrack> music_on_timeline(const Project& project, const TimeMap& timeline);

// The spans of speech on the edited timeline, ascending and apart: loud windows (at or above
// the threshold) joined across gaps under 0.8 s, spans under 0.15 s dropped, mapped through
// the kept ranges and speed, then joined again across gaps under 0.8 / speed + 0.6 s.
std::vector<Range> speech_spans(const Loudness& loudness, float threshold_db, std::span<const Range> kept,
                                double speed);
std::vector<Range> speech_spans(const Loudness& loudness, float threshold_db, const TimeMap& timeline);
// speech_spans with the project's pause threshold when blank cutting is on, else -45 dB.
std::vector<Range> voice_ranges(const Project& project, const Loudness& loudness);
std::vector<Range> voice_ranges(const Project& project, const Loudness& loudness, const TimeMap& timeline);

}  // namespace vesperlark::core
