#pragma once
// The loudness of a recording: one RMS level in dB per 0.05 s window of its sound, mixed to
// one channel at 16,000 samples a second, measured by streaming ffmpeg's samples through.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "core/loudness.hpp"

namespace vesperlark::tools {

// The record and its file form belong to the take model.
using core::Loudness;

inline constexpr double loudness_window = 0.05;
inline constexpr size_t loudness_window_samples = 800;
inline constexpr int loudness_sample_rate = 16000;

// Levels of a recording; none when it has no sound stream. Never holds the sound in memory.
base::Result<std::optional<Loudness>> measure_loudness(const std::filesystem::path& ffmpeg,
                                                       const std::filesystem::path& recording);

}  // namespace vesperlark::tools
