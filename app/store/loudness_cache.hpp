#pragma once
// loudness.json: the take's sound levels, measured once and kept beside the recording.

#include <filesystem>
#include <optional>

#include "base/result.hpp"
#include "ffmpeg/loudness.hpp"

namespace vesperlark::store {

// Measures the sound of the folder's screen.mov, writes loudness.json (compact) and gives the
// levels; none, and nothing written, when the recording has no sound. Blocks for as long as
// ffmpeg decodes (and, the first time, downloads). Never reads an existing loudness.json.
base::Result<std::optional<tools::Loudness>> write_loudness_cache(const std::filesystem::path& take_folder);

}  // namespace vesperlark::store
