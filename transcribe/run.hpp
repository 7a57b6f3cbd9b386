#pragma once
// One transcription run over a recording file: ffmpeg found (or fetched), the sound decoded
// and cut into pieces, each piece encoded and posted in turn, the answers' words grouped into
// caption-sized segments, and speakers told apart when the microphone and the computer's
// sound are two streams. Progress goes to a counter the panel polls; a cancel is looked at
// before every piece and, while a piece is with the gateway, about once a second.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "core/transcript.hpp"

namespace vesperlark::transcribe {

struct TranscribeOptions {
    std::string api_key;                  // the gateway credential
    std::string model;                    // sent as the request's model; recorded as "zephra {model}"
    std::optional<std::string> language;  // a language code; absent: the gateway detects it
};

// The share of the run done, in thousandths (0 to 1,000).
struct TranscribeProgress {
    std::atomic<uint64_t> thousandths{0};
};

// The limit of a caption-sized segment, in characters.
inline constexpr size_t caption_limit = 42;

// The transcript of the file's sound, without chapters, or the first error met (a stop by the
// cancel flag is the Cancelled error "Cancelled"). Blocks until done.
base::Result<core::Transcript> transcribe_sound(const std::filesystem::path& file, const TranscribeOptions& options,
                                                TranscribeProgress& progress, const std::atomic<bool>& cancel);

}  // namespace vesperlark::transcribe
