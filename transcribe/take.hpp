#pragma once
// The transcription of one take: the credential, the chosen region as the model and an
// optional language handed to the run over the take's screen.mov, locally suggested chapters
// added, and the result written as the take's transcript.json.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "core/settings.hpp"
#include "core/transcript.hpp"
#include "transcribe/run.hpp"

namespace vesperlark::transcribe {

// The request's model for a region: "europe", "china" or "usa".
std::string_view region_model(core::AiRegion region);

// The language as sent: trimmed and lower-cased; none when blank.
std::optional<std::string> request_language(const std::optional<std::string>& language);

// Transcribes the take and writes its transcript.json; the transcript as written, or one
// sentence (exactly "Cancelled" for a cancellation). Blocks until done.
base::Result<core::Transcript> transcribe_take(const std::filesystem::path& take_folder,
                                               const std::optional<std::string>& language,
                                               TranscribeProgress& progress, const std::atomic<bool>& cancel);

}  // namespace vesperlark::transcribe
