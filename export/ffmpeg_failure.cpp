/*
 * Turns ffmpeg's standard error into a sentence for a person. Unreadable input is explained by one
 * line picked out of the text and shorn of its bracketed tag or file name. Output failures are
 * recognised instead by fixed system error phrases searched for anywhere in the text, so they need
 * no line picking.
 */
#include "export/ffmpeg_failure.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"

namespace fs = std::filesystem;

namespace vesperlark::exporting {

std::string ffmpeg_reason(std::string_view errors) {
    std::string_view fallback;
    while (!errors.empty()) {
        size_t end = errors.find('\n');
        std::string_view line = base::trim(errors.substr(0, end));
        // Without a final newline `find` gives npos, so the whole rest is dropped and the loop
        // ends.
        errors.remove_prefix(end == std::string_view::npos ? errors.size() : end + 1);
        if (line.empty()) continue;
        // "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55d5c3f0a0c0] moov atom not found"
        if (line.starts_with('[')) {
            size_t close = line.find("] ");
            // The " @ " must come before the closing bracket; a line that merely starts with a
            // bracket stays a candidate for the fallback.
            if (close != std::string_view::npos && line.substr(0, close).find(" @ ") != std::string_view::npos) {
                std::string_view said = base::trim(line.substr(close + 2));
                if (!said.empty()) return std::string(said);
            }
        }
        if (fallback.empty()) fallback = line;
    }
    // "file:/home/me/take/screen.mov: Invalid data found when processing input"
    if (size_t colon = fallback.rfind(": "); colon != std::string_view::npos) fallback = fallback.substr(colon + 2);
    return std::string(base::trim(fallback));
}

std::string unreadable_recording(std::string_view decoder_errors) {
    // The sentence adds its own full stop: "moov atom not found. " loses its last two characters
    // first.
    std::string reason = ffmpeg_reason(decoder_errors);
    while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) reason.pop_back();
    if (reason.empty()) return "The recording can't be read.";
    return fmt::format("The recording can't be read: {}.", reason);
}

std::optional<std::string> unwritable_output(std::string_view encoder_errors, const fs::path& folder) {
    const std::string shown = base::sanitize_utf8(folder.string());
    // A full disk is tested first, so it wins when both kinds of phrase appear.
    if (encoder_errors.find("No space left on device") != std::string_view::npos ||
        encoder_errors.find("Disk quota exceeded") != std::string_view::npos)
        return fmt::format("The disk holding {} is full.", shown);
    if (encoder_errors.find("Read-only file system") != std::string_view::npos ||
        encoder_errors.find("Permission denied") != std::string_view::npos)
        return fmt::format("{} can't be written.", shown);
    return std::nullopt;
}

}  // namespace vesperlark::exporting
