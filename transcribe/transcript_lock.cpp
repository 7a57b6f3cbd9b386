/*
 * Derives both the transcript's path and its lock from the take folder, so callers naming the same
 * folder compete for one lock.
 */
#include "transcribe/transcript_lock.hpp"

namespace vesperlark::transcribe {

std::filesystem::path transcript_path(const std::filesystem::path& take_folder) { return take_folder / "transcript.json"; }

base::Result<TranscriptLock> lock_transcript(const std::filesystem::path& take_folder, std::chrono::milliseconds wait) {
    return platform::lock_take_file(transcript_path(take_folder), wait);
}

}  // namespace vesperlark::transcribe
