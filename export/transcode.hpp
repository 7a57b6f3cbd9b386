#pragma once
// One decoder, one encoder and the frame loop between them, to their end: a run of ffmpeg
// twice over that an export is made of (one for an MP4; for a GIF, its palette's and its own).
// Each side's errors are read on a thread of their own, so no pipe fills up while the frames
// go through, and a failure is said in the person's words first, ffmpeg's lines after.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "core/project.hpp"
#include "export/options.hpp"
#include "export/yuv.hpp"
#include "render/compose.hpp"
#include "render/scene.hpp"

namespace vesperlark::exporting {

// What every run of one export reads: the recording, how it is decoded, and what its frames
// are composed into.
struct TranscodeFrames {
    std::filesystem::path ffmpeg;
    std::filesystem::path recording;
    const render::Scene& scene;
    const std::vector<core::Range>& kept;
    const render::PreparedFrame& prepared;
    uint32_t decode_width;
    uint32_t decode_height;
    DecodedMatrix decoded_matrix;
    bool convert_colours;    // the recording's frames aren't yet what decoded_matrix asks for
    bool untagged_as_bt709;  // the recording has no matrix tag and reads as BT.709 by its size
    double decode_rate;
    uint32_t crossfade;
};

// One run's encoder.
struct TranscodeRun {
    std::vector<std::string> encoder_arguments;
    std::filesystem::path output_folder;                  // where the encoder writes, named when that fails
    std::optional<std::filesystem::path> encoder_folder;  // the encoder's working folder
    uint64_t done_before = 0;                             // frames of the export before this run's
    bool yuv420p = false;                                 // the encoder reads yuv420p
};

// Cancelled (ErrorKind::Cancelled) when `cancel` turns true; both children are ended then.
base::Result<void> transcode(const TranscodeFrames& frames, const TranscodeRun& run, ExportProgress& progress,
                             const std::atomic<bool>& cancel);

}  // namespace vesperlark::exporting
