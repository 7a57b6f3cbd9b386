#pragma once
// What one export is asked for and how it reports back: the options, the captions mode, the
// progress record that the window polls, and the two failures told apart by kind (a
// cancellation, "Export cancelled", and a missing ffmpeg, "Getting ffmpeg: …", carried as
// base::Error kinds Cancelled and FfmpegMissing).

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.hpp"

namespace vesperlark::exporting {

enum class CaptionsMode : uint8_t { Off = 0, Files = 1, Burned = 2 };

struct ExportOptions {
    uint32_t size = 1920;  // the output's longer side in pixels
    uint32_t fps = 30;     // 0 counts as 1
    CaptionsMode captions = CaptionsMode::Off;
    bool gif = false;
    bool mute = false;
    bool operator==(const ExportOptions&) const = default;
};

// Written by the export, read by the window at any time; three independent values.
struct ExportProgress {
    std::atomic<uint64_t> done{0};   // frames written; while ffmpeg downloads, thousandths of it
    std::atomic<uint64_t> total{0};  // frames expected; 1000 while ffmpeg downloads
    std::atomic<bool> getting_ffmpeg{false};
};

// Exactly "off", "files" or "burned".
std::optional<CaptionsMode> parse_captions_mode(std::string_view text);

// done / total, at most 1; 0 while total is 0.
float export_progress_fraction(const ExportProgress& progress);
bool export_progress_getting_ffmpeg(const ExportProgress& progress);

// The cancellation of an export.
inline base::Error export_cancelled() { return base::Error::cancelled("Export cancelled"); }

}  // namespace vesperlark::exporting
