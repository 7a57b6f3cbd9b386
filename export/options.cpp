/*
 * Parses the captions choice and reads export progress through relaxed atomic loads, without
 * locking.
 */
#include "export/options.hpp"

namespace vesperlark::exporting {

std::optional<CaptionsMode> parse_captions_mode(std::string_view text) {
    if (text == "off") return CaptionsMode::Off;
    if (text == "files") return CaptionsMode::Files;
    if (text == "burned") return CaptionsMode::Burned;
    return std::nullopt;
}

float export_progress_fraction(const ExportProgress& progress) {
    const uint64_t total = progress.total.load(std::memory_order_relaxed);
    if (total == 0) return 0.0f;
    // The two counters are loaded separately, so they needn't match; 45 of 30 gives 1, not 1.5.
    // Dividing as doubles keeps large counts precise until the final narrowing.
    const float fraction =
        static_cast<float>(static_cast<double>(progress.done.load(std::memory_order_relaxed)) / double(total));
    return fraction > 1.0f ? 1.0f : fraction;
}

bool export_progress_getting_ffmpeg(const ExportProgress& progress) {
    return progress.getting_ffmpeg.load(std::memory_order_relaxed);
}

}  // namespace vesperlark::exporting
