#pragma once
// Who speaks each transcript line of a recording that holds the microphone (first sound
// stream) and the computer's sound (second) apart: the louder side over the segment, with a
// margin of 3 dB in the microphone's favour.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "core/transcript.hpp"

namespace vesperlark::transcribe {

// The level in dB of samples [start, end) of one stream (16 kHz), −100 dB at the least; an
// empty or missing range is silent.
float stream_level(std::span<const float> samples, double start, double end);

// The speaker of a segment from its two levels: Guest when the microphone is more than 3 dB
// below the computer's sound.
core::Speaker speaker_of_levels(float microphone_db, float computer_db);

// Sets every segment's speaker from the two decoded streams.
void assign_speakers_from(std::span<const float> microphone, std::span<const float> computer,
                          std::vector<core::Segment>& segments);

// Decodes the file's first two sound streams one after the other and sets every segment's
// speaker; on an error the segments are left as they were.
base::Result<void> assign_speakers(const std::filesystem::path& ffmpeg, const std::filesystem::path& file,
                                   std::vector<core::Segment>& segments);

}  // namespace vesperlark::transcribe
