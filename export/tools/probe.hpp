#pragma once
// What ffmpeg's description of a media file tells about its sound.

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace vesperlark::tools {

// The number of sound streams of the file: the lines of ffmpeg's description that hold both
// "Stream #" and "Audio:". Fails only when ffmpeg can't be started.
base::Result<size_t> probe_sound_streams(const std::filesystem::path& ffmpeg, const std::filesystem::path& file);

// Filter-graph text that makes one sound stream of all `count` sound streams of ffmpeg input
// `input`, without an output label of its own.
std::string sound_streams_filter(unsigned input, size_t count);

}  // namespace vesperlark::tools
