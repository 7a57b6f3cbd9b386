/*
 * Converts a transcript to JSON text and back through the record tables declared for its types,
 * and wraps file reading and writing around those two conversions. Loading folds a read error and
 * a parse error into one empty optional, while saving passes its error on.
 */
#include "core/transcript.hpp"

#include "base/file.hpp"

namespace vesperlark::core {

std::string_view speaker_name(Speaker speaker) { return speaker == Speaker::You ? "You" : "Guest"; }

std::string transcript_text(const Transcript& transcript) { return base::json::to_json(transcript); }

base::Result<Transcript> parse_transcript(std::string_view text) { return base::json::from_json<Transcript>(text); }

std::optional<Transcript> Transcript::load(const std::filesystem::path& path) {
    auto text = base::read_file(path);
    if (!text) return std::nullopt;
    auto transcript = parse_transcript(*text);
    if (!transcript) return std::nullopt;
    return std::move(*transcript);
}

base::Result<void> Transcript::to_json(const std::filesystem::path& path) const {
    return base::write_file_atomic(path, transcript_text(*this));
}

bool Transcript::has_two_speakers() const { return core::has_two_speakers(segments); }

bool has_two_speakers(std::span<const Segment> segments) {
    std::optional<Speaker> first;
    for (const Segment& s : segments) {
        // A segment without a speaker neither sets the first speaker nor counts as a second: none,
        // You, none, Guest gives true; none, You, You gives false.
        if (!s.speaker) continue;
        if (!first) first = s.speaker;
        else if (*s.speaker != *first) return true;
    }
    return false;
}

}  // namespace vesperlark::core
