#pragma once
// The loudness of a recording: one RMS level in dB per 0.05 s window of its sound, mixed to
// one channel at 16,000 samples a second, measured by streaming ffmpeg's samples through.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json_record.hpp"
#include "base/result.hpp"

namespace vesperlark::tools {

struct Loudness {
    double window = 0;      // seconds that one value covers
    std::vector<float> db;  // one level per window, from time 0
    bool operator==(const Loudness&) const = default;
};

inline constexpr double loudness_window = 0.05;
inline constexpr size_t loudness_window_samples = 800;
inline constexpr int loudness_sample_rate = 16000;

// The compact text of loudness.json.
std::string loudness_to_json(const Loudness& loudness);

// Levels of a recording; none when it has no sound stream. Never holds the sound in memory.
base::Result<std::optional<Loudness>> measure_loudness(const std::filesystem::path& ffmpeg,
                                                       const std::filesystem::path& recording);

}  // namespace vesperlark::tools

template <>
struct base::json::Record<vesperlark::tools::Loudness> {
    using L = vesperlark::tools::Loudness;
    static constexpr std::string_view name = "struct Loudness";
    static const auto& fields() {
        static const auto table = std::make_tuple(required("window", &L::window), required("db", &L::db));
        return table;
    }
};
