#pragma once
// Handing an exported video with its captions to the sibling application Harborline, whose
// Reshape window drafts posts from it: a hand-over file in the maker's shared folder, then
// Harborline started when it is installed. And the reading of a take's transcript that the
// export tools use.

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "core/transcript.hpp"

namespace vesperlark::transcribe {

// Where Harborline's executable may be, in the order tried: its install places as the library
// knows them, the local application-data folder's "Programs/Harborline/harborline", then
// $ProgramFiles/Harborline/harborline (each left out when missing).
std::vector<std::filesystem::path> harborline_candidates();

// Writes "harborline-reshape.json" for the video and its SubRip file and starts Harborline;
// the hand-over file's path, or one sentence (the file stays written when only the start fails).
base::Result<std::filesystem::path> hand_over_to_harborline(const std::filesystem::path& video,
                                                            std::string_view title);

// The take's transcript.json, or a failure when there is none or it isn't a transcript.
base::Result<core::Transcript> load_take_transcript(const std::filesystem::path& take_folder);

}  // namespace vesperlark::transcribe
