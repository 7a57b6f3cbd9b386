#include "transcribe/transcript_lock.hpp"

#include <cmath>

#include <fmt/format.h>

namespace vesperlark::transcribe {

std::filesystem::path transcript_path(const std::filesystem::path& take_folder) { return take_folder / "transcript.json"; }

base::Result<TranscriptLock> lock_transcript(const std::filesystem::path& take_folder, std::chrono::milliseconds wait) {
    std::optional<TranscriptLock> lock = TRY(platform::lock_file(take_folder / "transcript.json.lock", wait));
    if (!lock) {
        double seconds = std::chrono::duration<double>(wait).count();
        return base::fail(fmt::format("another edit of this take held transcript.json for more than {} s",
                                      std::round(seconds * 10) / 10));
    }
    return std::move(*lock);
}

}  // namespace vesperlark::transcribe
