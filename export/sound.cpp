/*
 * Assembles the text of an ffmpeg audio graph in stages. The voice is merged, cleaned, cut and
 * changed in speed as far as needed, and closed with the out label; music_filter takes that label
 * off again to feed the voice into its mix, so a voice graph works alone or as a part. The
 * builders share no state and depend only on their arguments, while the loudness measurement is
 * handed on to the ffmpeg tools.
 */
#include "export/sound.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ffmpeg/loudness.hpp"
#include "ffmpeg/probe.hpp"

namespace vesperlark::exporting {
namespace {

constexpr std::string_view out_label = "[aout]";

std::string without_out_label(std::string text) {
    if (std::string_view(text).ends_with(out_label)) text.resize(text.size() - out_label.size());
    return text;
}

// The negated comparison makes a NaN speed count as 1, so it never reaches atempo_chain through
// sound_graph.
bool counts_as_unit_speed(double speed) { return !(std::abs(speed - 1.0) > 1e-9); }

// Milliseconds, halves away from zero; negative (and NaN) as 0.
uint64_t delay_ms(double seconds) {
    double ms = std::round(seconds * 1000.0);
    if (!(ms > 0)) return 0;
    // The limit is 2^64 as a double; converting a value that large to uint64_t would be undefined.
    if (ms >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(ms);
}

}  // namespace

std::string denoise_filter(size_t streams, const std::optional<NoiseSettings>& noise) {
    std::string base = tools::sound_streams_filter(1, streams);
    if (!noise) return base;
    float s = noise->strength;
    if (!std::isfinite(s) || s < 0) s = 0;
    // Strength 0 gives 6, 0.5 gives 18 and 1 or more gives 30; a negative or non-finite strength
    // was set to 0 above.
    float nr = s > 1 ? 30.0f : 24.0f * s + 6.0f;
    // The filter's floor sits 22 dB above the measured one: -60 becomes -38, which is also the
    // value used when the measurement isn't finite.
    float f = std::isfinite(noise->floor) ? noise->floor + 22.0f : -38.0f;
    float nf = std::clamp(f, -80.0f, -20.0f);
    return fmt::format("{},highpass=f=80,afftdn=nr={:.1f}:nf={:.1f}", base, nr, nf);
}

std::vector<double> crossfade_lengths(std::span<const core::Range> kept) {
    const size_t n = kept.size();
    std::vector<double> x(n + 1, 0.0);
    auto len = [&](size_t i) { return kept[i].second - kept[i].first; };
    // Ranges of 2 s and 0.03 s meet in a crossfade of 0.03 s, so a fade is no longer than its
    // shorter neighbour unless the 0.001 s minimum applies.
    for (size_t i = 1; i < n; ++i) x[i] = std::max(0.001, std::min({len(i), len(i - 1), 0.05}));
    return x;
}

std::string voice_filter(std::span<const core::Range> kept, size_t streams, const std::optional<NoiseSettings>& noise) {
    const size_t n = kept.size();
    const std::vector<double> x = crossfade_lengths(kept);
    // A filter output can be read only once, so asplit makes one copy of the sound for each range.
    std::string graph = fmt::format("{},asplit={}", denoise_filter(streams, noise), n);
    for (size_t i = 0; i < n; ++i) graph += fmt::format("[s{}]", i);
    for (size_t i = 0; i < n; ++i) {
        // Each side of a join is widened by half the crossfade, which makes up for the overlap
        // acrossfade uses up. Keeping 0–2 and 5–8 trims 0–2.025 and 4.975–8, and 2.025 + 3.025 -
        // 0.05 is again 5 s, so the sound stays in step with the picture.
        const double a = kept[i].first - x[i] * 0.5;
        const double b = kept[i].second + x[i + 1] * 0.5;
        // At most half the piece, so that the fades in and out of a single short range don't
        // overlap.
        const double fade = std::min((b - a) * 0.5, 0.01);
        graph += fmt::format(";[s{}]atrim=start={:.6f}:end={:.6f},asetpts=PTS-STARTPTS", i, a, b);
        if (i == 0) graph += fmt::format(",afade=t=in:d={:.6f}", fade);
        if (i + 1 == n) graph += fmt::format(",afade=t=out:st={:.6f}:d={:.6f}", std::max(b - a - fade, 0.0), fade);
        graph += n == 1 ? std::string(out_label) : fmt::format("[a{}]", i);
    }
    std::string previous = "a0";
    // Joins from left to right: with three ranges a0 and a1 make j1, then j1 and a2 make aout. A
    // single range already carries the out label and skips this loop.
    for (size_t m = 1; m < n; ++m) {
        std::string next = m + 1 == n ? "aout" : fmt::format("j{}", m);
        graph += fmt::format(";[{}][a{}]acrossfade=d={:.6f}:c1=qsin:c2=qsin[{}]", previous, m, x[m], next);
        previous = std::move(next);
    }
    return graph;
}

std::string atempo_chain(double speed) {
    std::string chain;
    double v = speed;
    while (v > 2.000000001) {
        chain += "atempo=2,";
        v /= 2;
    }
    while (v < 0.499999999) {
        chain += "atempo=0.5,";
        v *= 2;
    }
    chain += fmt::format("atempo={:.6f}", v);
    return chain;
}

std::optional<std::string> sound_graph(std::span<const core::Range> kept, bool cut, double speed, size_t streams,
                                       const std::optional<NoiseSettings>& noise) {
    const bool unit = counts_as_unit_speed(speed);
    if (cut) {
        std::string voice = voice_filter(kept, streams, noise);
        if (unit) return voice;
        // The speed changes after the joins, so fades and crossfades are in recording time: at
        // speed 2 a 0.05 s crossfade lasts 0.025 s.
        return without_out_label(std::move(voice)) + "[acut];[acut]" + atempo_chain(speed) + std::string(out_label);
    }
    if (unit) {
        if (streams > 1 || noise) return denoise_filter(streams, noise) + std::string(out_label);
        return std::nullopt;
    }
    return denoise_filter(streams, noise) + "," + atempo_chain(speed) + std::string(out_label);
}

std::vector<std::string> duck_terms(std::span<const core::Range> spans, std::span<const core::MusicTrack> pieces,
                                    double ramp) {
    std::vector<std::string> terms;
    for (const auto& [s, e] : spans) {
        const bool near_piece = std::any_of(pieces.begin(), pieces.end(), [&](const core::MusicTrack& piece) {
            // With a ramp of 0.3 and a piece from 10 to 20, a span ending at 9.8 still counts
            // because its ramp reaches 10.1; one ending at 9.6 is dropped.
            return s - ramp < piece.until && e + ramp > piece.at;
        });
        if (!near_piece) continue;
        // The term is a trapezoid over time: for a span from 10 to 12 it is 0 at 9.7, 0.5 at 9.85,
        // 1 from 10 to 12 and 0 again at 12.3.
        terms.push_back(fmt::format("clip(min((t-{:.4f})/{},({:.4f}-t)/{}),0,1)", s - ramp, ramp, e + ramp, ramp));
    }
    return terms;
}

std::optional<std::string> music_filter(const std::optional<std::string>& voice, size_t streams,
                                        std::span<const core::MusicTrack> pieces,
                                        const std::optional<Ducking>& ducking, double end) {
    if (pieces.empty()) return voice;
    std::string graph;
    if (voice) graph = without_out_label(*voice) + "[voice];";
    else if (streams > 0) graph = tools::sound_streams_filter(1, streams) + "[voice];";

    for (size_t k = 0; k < pieces.size(); ++k) {
        const core::MusicTrack& piece = pieces[k];
        const double length = piece.until - piece.at;
        std::string fade_in = piece.fade_in > 0 ? fmt::format(",afade=t=in:d={:.6f}", piece.fade_in) : "";
        std::string fade_out =
            piece.fade_out > 0
                ? fmt::format(",afade=t=out:st={:.6f}:d={:.6f}", std::max(length - piece.fade_out, 0.0), piece.fade_out)
                : "";
        // Timestamps restart at 0 after the trim, so the fades count from the piece's own start; a
        // 10 s piece with a 2 s fade out begins it at 8. The delay comes last and moves the
        // finished piece to its place.
        graph += fmt::format("[{}:a:0]atrim=start={:.6f}:duration={:.6f},asetpts=PTS-STARTPTS{}{},volume={:.4f},"
                             "adelay=delays={}:all=1[m{}];",
                             k + 2, piece.from, length, fade_in, fade_out, piece.volume, delay_ms(piece.at), k);
    }
    for (size_t k = 0; k < pieces.size(); ++k) graph += fmt::format("[m{}]", k);
    // normalize=0 keeps amix from lowering the pieces according to their number.
    graph += fmt::format("amix=inputs={}:duration=longest:normalize=0", pieces.size());

    if (ducking) {
        std::vector<std::string> terms = duck_terms(ducking->spans, pieces, duck_ramp);
        std::string expression = "1";
        // At level 0.25 a full term gives 1 - 0.75 * 1 = 0.25. The quotes keep the commas of the
        // expression from ending the filter, and eval=frame has it computed anew as time passes.
        if (!terms.empty()) expression = fmt::format("1-{:.4f}*({})", 1.0f - ducking->level, fmt::join(terms, "+"));
        graph += fmt::format(",volume='{}':eval=frame", expression);
    }

    // apad alone would add silence without end; atrim stops it at the wanted length.
    std::string tail = fmt::format("apad,atrim=end={:.6f}{}", end, out_label);
    if (streams > 0) graph += "[music];[voice][music]amix=inputs=2:duration=first:normalize=0," + tail;
    else graph += "," + tail;
    return graph;
}

// Keeps the order of the pieces, repeated songs included, because the graph reads piece k from
// input k + 2.
std::vector<std::filesystem::path> music_file_paths(std::span<const core::MusicTrack> pieces,
                                                    const std::filesystem::path& take_folder,
                                                    const std::vector<core::Music>& music) {
    std::vector<std::filesystem::path> paths;
    paths.reserve(pieces.size());
    // music_on_timeline makes pieces only for songs of the list; any other index is a bug.
    for (const core::MusicTrack& piece : pieces) paths.push_back(take_folder / music.at(piece.index).file);
    return paths;
}

base::Result<std::optional<core::Loudness>> decode_sound_f32(const std::filesystem::path& ffmpeg,
                                                             const std::filesystem::path& recording) {
    return tools::measure_loudness(ffmpeg, recording);
}

}  // namespace vesperlark::exporting
