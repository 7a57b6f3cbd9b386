#pragma once
// What a person reads when ffmpeg fails during an export: the first sentence says what failed in
// their words (the recording can't be read, the disk is full, the folder can't be written), the
// details follow it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vesperlark::exporting {

// ffmpeg's own reason in its error output ("moov atom not found", "Invalid data found when
// processing input"): the first message of a demuxer or decoder, else the first line with the
// file it names taken off; empty when there is none.
std::string ffmpeg_reason(std::string_view errors);

// "The recording can't be read: moov atom not found." for a decoder that stopped with that reason.
std::string unreadable_recording(std::string_view decoder_errors);

// The sentence for a write into `folder` that failed as the encoder's errors tell: "The disk
// holding {folder} is full." or "{folder} can't be written."; none when they tell neither.
std::optional<std::string> unwritable_output(std::string_view encoder_errors, const std::filesystem::path& folder);

}  // namespace vesperlark::exporting
