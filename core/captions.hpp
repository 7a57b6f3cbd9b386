#pragma once
// The texts made from a transcript: caption files (SubRip, WebVTT), the chapter list written
// beside an export, the short clock, and the caption-sized segments that the transcription
// groups timed words into. Transcript::plain_text is built here too.
//
// A segment or word whose text, trimmed of Unicode white space, is empty is skipped entirely.
// Speakers are labelled only when the segments at hand have two different speakers.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "core/chapters.hpp"
#include "core/project.hpp"
#include "core/time_map.hpp"
#include "core/transcript.hpp"

namespace vesperlark::core {

// One word as the transcription service timed it, in recording seconds.
struct TimedWord {
    std::string text;
    double start = 0;
    double end = 0;
    bool operator==(const TimedWord&) const = default;
};

// The segments on the edited timeline; a segment with under 0.2 s of kept time is dropped. A
// speed that is not above 0 counts as 1.
std::vector<Segment> segments_on_timeline(const Transcript& transcript, std::span<const Range> kept, double speed);
// The same over a timeline made already.
std::vector<Segment> segments_on_timeline(const Transcript& transcript, const TimeMap& timeline);

// The segments with each time moved to the start of the frame it falls in at `fps`, written
// to the millisecond that is not after it: a caption at 0.6667 s (frame 20 at 30 fps) starts at
// 0.666 s, so a player shows it from frame 20, not 21. An fps of 0 leaves the times as they are.
std::vector<Segment> segments_on_frames(std::span<const Segment> segments, uint32_t fps);

std::string write_srt(std::span<const Segment> segments);
std::string write_vtt(std::span<const Segment> segments);
// The trimmed text, after "[You] " or "[Guest] " when labels are asked for and it has a speaker.
std::string segment_line(const Segment& segment, bool labels);
// "m:ss" below an hour, "h:mm:ss" from an hour on; negative times as 0.
std::string format_clock(double seconds);
// One line per chapter: its clock, a blank, its title and a line break.
std::string chapter_lines(std::span<const PlacedChapter> chapters);

// Groups words into cues of at most `limit` characters (unless one word is longer), closed at
// a pause over 0.8 s, at a sentence end once over 14 characters, or before lasting over 7 s.
std::vector<Segment> caption_cues(std::span<const TimedWord> words, size_t limit);

}  // namespace vesperlark::core
