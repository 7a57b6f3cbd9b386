#pragma once
// The lock every writer of a take's transcript.json holds from its read to its rename (a
// transcription, chapter naming, an assistant's set_chapters, the panel's chapter rows): an
// exclusive flock on "transcript.json.lock" beside it. A writer that changes part of the
// transcript reads it under the lock and changes what it finds, so no writer's transcript
// is put back over another's. Readers don't take it: the file is always replaced whole.

#include <chrono>
#include <filesystem>

#include "base/result.hpp"
#include "platform/file_lock.hpp"

namespace vesperlark::transcribe {

inline constexpr std::chrono::milliseconds transcript_lock_wait{5000};

using TranscriptLock = platform::FileLock;

// The take folder's transcript.json.
std::filesystem::path transcript_path(const std::filesystem::path& take_folder);

// Takes the lock of the take's transcript, waiting at most `wait`. Fails with the operating
// system's error when the lock file can't be opened (a removed take folder), and with "another
// edit of this take held transcript.json for more than 5 s" when the wait runs out.
base::Result<TranscriptLock> lock_transcript(const std::filesystem::path& take_folder,
                                             std::chrono::milliseconds wait = transcript_lock_wait);

}  // namespace vesperlark::transcribe
