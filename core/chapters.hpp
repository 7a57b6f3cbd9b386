#pragma once
// Chapters suggested on the device from a transcript: starts placed where the talk changes
// subject, pauses or changes speaker, a sensible number of them for the length, each titled
// from its first sentence; and the transcript's chapters placed on the edited timeline.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/project.hpp"
#include "core/time_map.hpp"
#include "core/transcript.hpp"

namespace vesperlark::core {

// A spoken segment's start with its score as a chapter start.
struct ChapterCandidate {
    double start = 0;
    double score = 0;
    bool operator==(const ChapterCandidate&) const = default;
};

// A chapter's title at its time on the edited timeline.
struct PlacedChapter {
    std::string title;
    double time = 0;
    bool operator==(const PlacedChapter&) const = default;
};

// Chapters for a transcript of the given length (the end of the last segment): one every
// two minutes or so, between 3 and 12, the first at 0; none for less than 120 s, for 3 spoken
// segments or fewer, or when no more than one start besides 0 can be placed.
std::vector<Chapter> suggest_chapters(std::span<const Segment> segments, double length);

// The candidate of spoken segment i >= 1 (segments whose trimmed text is not empty): topic
// change over the minute before and after (0.6), pause before it (0.4), change of speaker
// (0.1). None when it lies within spacing of either end.
std::optional<ChapterCandidate> chapter_score(std::span<const Segment> spoken, double spacing, double length,
                                              size_t i);

// Up to six words of the text's first sentence, leading filler words skipped, the first
// letter in upper case; "Chapter" when nothing is left.
std::string chapter_title(std::string_view text);

// The first chapter at 0, each later one at its kept time ÷ speed when that lies 10 s or more
// after the last one placed. A speed that is not above 0 counts as 1.
std::vector<PlacedChapter> chapters_on_timeline(const Transcript& transcript, std::span<const Range> kept,
                                                double speed);
// The same over a timeline made already.
std::vector<PlacedChapter> chapters_on_timeline(const Transcript& transcript, const TimeMap& timeline);

}  // namespace vesperlark::core
