#pragma once
// The sound of an exported MP4 as one ffmpeg filter graph, read from its output label
// "[aout]": the recording's voice (all its sound streams merged, optional noise reduction, the
// kept ranges cut out and joined by short crossfades, a fade at the very start and end, the
// playback speed), the music pieces trimmed, faded, set to their volume and delayed to their
// place on the edited timeline, the music lowered while the voice speaks, and the whole
// padded with silence and cut to the video's length.
//
// Inputs the graph refers to: 1 is the recording, 2 + k the file of music piece k; input 0 is
// the video and is never named. The text builders never fail.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "core/loudness.hpp"
#include "core/music.hpp"
#include "core/project.hpp"

namespace vesperlark::exporting {

// Noise reduction: the take's strength (0 to 1) and the recording's noise floor in dB.
struct NoiseSettings {
    float strength = 0;
    float floor = 0;
};

// The music's level while the voice speaks, and the speech spans on the edited timeline.
struct Ducking {
    float level = 0;
    std::vector<core::Range> spans;
};

// The time the music takes to go down before a span and come back after it.
inline constexpr double duck_ramp = 0.3;

// "{streams of input 1},highpass=f=80,afftdn=nr=…:nf=…", or the streams alone without settings.
std::string denoise_filter(size_t streams, const std::optional<NoiseSettings>& noise);

// n + 1 lengths for n kept ranges: none at the two ends, and between ranges i - 1 and i the
// smaller of 0.05 s and both neighbours' lengths, but at least 0.001 s.
std::vector<double> crossfade_lengths(std::span<const core::Range> kept);

// The voice cut to the kept ranges and joined, ending in "[aout]". Needs at least one range.
std::string voice_filter(std::span<const core::Range> kept, size_t streams, const std::optional<NoiseSettings>& noise);

// "atempo=…" steps, each factor within 0.5 to 2, joined by ",".
std::string atempo_chain(double speed);

// The voice graph, or none when the recording's first sound stream can be used as it is.
// `cut` is false only for one kept range as long as the recording.
std::optional<std::string> sound_graph(std::span<const core::Range> kept, bool cut, double speed, size_t streams,
                                       const std::optional<NoiseSettings>& noise);

// One volume term per speech span that comes within the ramp of some piece.
std::vector<std::string> duck_terms(std::span<const core::Range> spans, std::span<const core::MusicTrack> pieces,
                                    double ramp);

// The voice graph with the music mixed under it, or the voice graph unchanged without music.
std::optional<std::string> music_filter(const std::optional<std::string>& voice, size_t streams,
                                        std::span<const core::MusicTrack> pieces,
                                        const std::optional<Ducking>& ducking, double end);

// The take folder joined with the file of each piece's song.
std::vector<std::filesystem::path> music_file_paths(std::span<const core::MusicTrack> pieces,
                                                    const std::filesystem::path& take_folder,
                                                    const std::vector<core::Music>& music);

// The recording's levels, one per 0.05 s; none when it has no sound stream. The samples
// stream through the meter rather than being held in memory.
base::Result<std::optional<core::Loudness>> decode_sound_f32(const std::filesystem::path& ffmpeg,
                                                             const std::filesystem::path& recording);

}  // namespace vesperlark::exporting
