#pragma once
// Two passes that rewrite a take's recording in place, each through one ffmpeg run into a
// temporary sibling (".mixing.mov", ".compacting.mov") that replaces the recording only on
// success: adding the computer's separately captured sound to the recording's own, and
// re-encoding the video as HEVC, kept only when smaller.

#include <cstdint>
#include <filesystem>

#include "base/result.hpp"

namespace vesperlark::exporting {

// The recording's sound with `sound` mixed in, which starts `offset` seconds after the
// recording (before it when negative). The sound file is removed after a successful mix.
base::Result<void> mix_system_sound(const std::filesystem::path& recording, const std::filesystem::path& sound,
                                    double offset);

// The recording's size in bytes after the pass (its old size when the HEVC file was no smaller).
base::Result<uint64_t> compact_recording(const std::filesystem::path& recording);

// The shift of the computer's sound: ",adelay=…" for a positive offset, ",atrim=start=…" for a
// negative one, nothing for 0 or NaN.
std::string sound_shift(double offset);

// The mixing graph for a recording with `streams` sound streams, ending in "[a]".
std::string mixing_graph(size_t streams, double offset);

}  // namespace vesperlark::exporting
