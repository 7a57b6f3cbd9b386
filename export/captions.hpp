#pragma once
// Captions of an MP4 export: the SubRip, WebVTT and chapter-list files beside the video, and
// the captions burned into the picture by ffmpeg's subtitles filter (which needs libass).

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/result.hpp"
#include "core/project.hpp"
#include "core/time_map.hpp"
#include "export/options.hpp"
#include "export/private_folder.hpp"
#include "export/staged_files.hpp"
#include "core/caption_files.hpp"

namespace vesperlark::exporting {

// The companions of an output ("srt", "vtt", "<stem>.chapters.txt"): the take model's rule,
// which publishing uses too, so that it lists exactly the files an export wrote.
using core::caption_file_paths;

// Whether this ffmpeg lists the "subtitles" filter; false when it can't be run.
bool has_subtitles_filter(const std::filesystem::path& ffmpeg);

// The encoder's "-vf": the colour conversion for H.264, with the subtitles filter in front
// when burning (it reads "captions.srt" from the encoder's working folder).
std::string caption_burn_filter(bool burn);
// The subtitles filter alone, for an encoder whose frames are already in the output's format.
std::string burned_captions_filter();

// What the caption step wrote: the companion files (staged beside their targets, put in place
// with the export) and, for burned captions, the private folder holding "captions.srt".
struct CaptionFiles {
    StagedFiles files;
    std::optional<PrivateFolder> burn_folder;
};

// The caption step for `Files` and `Burned`. The transcript is the take folder's
// transcript.json, placed on the export's timeline (its kept ranges and speed), each
// time on the start of the video frame (at `fps`) it falls in. When
// this ffmpeg can't burn captions, the companions are put in place and the step fails with
// "This ffmpeg can't draw captions (it was built without libass). The caption files were written."
base::Result<CaptionFiles> write_caption_files(const std::filesystem::path& take_folder,
                                               const core::TimeMap& timeline,
                                               const std::filesystem::path& output, CaptionsMode mode,
                                               const std::filesystem::path& ffmpeg, uint32_t fps = 0);

}  // namespace vesperlark::exporting
