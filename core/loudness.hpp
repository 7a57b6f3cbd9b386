#pragma once
// The take's sound levels (loudness.json) and what is found from them: the pauses that blank
// cutting takes out, carried over with the person's choices when they are found again, and
// the noise floor for noise reduction. Measuring the sound (write_loudness_cache) belongs to
// the take store, which runs ffmpeg; here are the record, its file form and the pure rules.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.hpp"
#include "base/result.hpp"
#include "core/project.hpp"

namespace vesperlark::core {

// One RMS level in dB (floor -180) per window of the sound mixed to one channel, from time 0.
struct Loudness {
    double window = 0.05;  // seconds per value
    std::vector<float> db;

    static base::Result<Loudness> parse(std::string_view text);
    // The file's reading error, or the operating system's when it can't be read; callers treat
    // either as a take not measured yet.
    static base::Result<Loudness> load(const std::filesystem::path& path);
    // Compact: {"window":0.05,"db":[...]}.
    std::string to_json() const;

    bool operator==(const Loudness&) const = default;
};

// What the editor starts blank cutting with when the project has no parameters yet.
inline BlankParams default_blank_params() { return {-45.0f, 1.0, 0.25}; }

// The pauses: runs of values strictly below the threshold lasting min_pause_secs or more, less
// margin_secs of sound on each side inside the recording; leading and trailing quiet goes
// whole. A recording quiet from its first value to its last has no pause between sounds, so
// nothing is cut from it (rather than the whole recording).
std::vector<Cut> find_blanks(const Loudness& loudness, double duration, const BlankParams& params);

// find_blanks, with `keep` carried over from the current cuts: a new cut is kept when its
// midpoint lies in a current cut that the person kept.
std::vector<Cut> detect_blank_cuts(const std::vector<Cut>& current, const Loudness& loudness, double duration,
                                   const BlankParams& params);

// The 10th percentile (rounded down) of the values above -100 dB; none when there is none.
std::optional<float> loudness_floor(const Loudness& loudness);

}  // namespace vesperlark::core

template <>
struct base::json::Record<vesperlark::core::Loudness> {
    using L = vesperlark::core::Loudness;
    static constexpr std::string_view name = "struct Loudness";
    static const auto& fields() {
        static const auto table = std::make_tuple(required("window", &L::window), required("db", &L::db));
        return table;
    }
};
