#pragma once
// A recording's sound as the gateway wants it: every sound stream mixed to one list of 16 kHz
// mono floats, cut into pieces of about ten minutes at the quietest moment near the cut, and
// each piece compressed to MP3. Every step runs ffmpeg as a child process.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vesperlark::transcribe {

// Sample counts at 16,000 samples a second.
inline constexpr size_t sound_rate = 16'000;
inline constexpr size_t longest_last_piece = 9'920'000;  // 620 s: a rest this long is sent whole
inline constexpr size_t longest_cut_piece = 9'600'000;   // 600 s
inline constexpr size_t first_window_start = 9'280'000;  // 580 s after the piece's start
inline constexpr size_t window_length = 3'200;           // 0.2 s
inline constexpr size_t window_step = 1'600;             // 0.1 s
inline constexpr size_t window_count = 200;

// The sound of input 0 that `streams_chain` (filter text ending in one unlabelled stream)
// selects, as mono 32-bit floats at 16 kHz. A trailing part of a sample is dropped. `seconds`,
// the probed length when known, sizes the list once.
base::Result<std::vector<float>> decode_sound_for_transcription(const std::filesystem::path& ffmpeg,
                                                                const std::filesystem::path& file,
                                                                std::string_view streams_chain,
                                                                std::optional<double> seconds = std::nullopt);

// The end of the piece that starts at `start` (below samples.size()): the whole rest when it
// is 620 s or shorter, else the middle of the quietest 0.2 s window between 580 s and 600 s.
size_t piece_end(std::span<const float> samples, size_t start);

// One piece as MP3 at 32 kbit/s.
base::Result<std::string> encode_piece_mp3(const std::filesystem::path& ffmpeg, std::span<const float> piece);

}  // namespace vesperlark::transcribe
