/*
 * Turns timed transcript segments and words into caption files and readable text. Segments can be
 * mapped from recording time to export time, then moved back to frame starts, before the SRT and
 * VTT writers format them through a shared cue routine. Plain text, chapter lines and the grouping
 * of words into cues are separate paths. No state is kept between calls, and blank text is skipped
 * wherever text is joined or written as cues.
 */
#include "core/captions.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "core/float_rules.hpp"
#include "core/time_map.hpp"

namespace vesperlark::core {
namespace {

// hh:mm:ss, the separator, then three digits of milliseconds; hours take more digits as needed.
std::string cue_clock(double t, char separator) {
    // Rounds to whole milliseconds before splitting, so carries work: 59.9996 becomes 60000 ms and
    // prints 00:01:00, not 59 seconds and 1000 ms.
    uint64_t ms = saturating_u64(std::round(max_of(t, 0.0) * 1000));
    return fmt::format("{:02}:{:02}:{:02}{}{:03}", ms / 3'600'000, (ms / 60'000) % 60, (ms / 1000) % 60, separator,
                       ms % 1000);
}

void append_cue(std::string& out, const Segment& segment, char separator, bool labels) {
    out += cue_clock(segment.start, separator);
    out += " --> ";
    out += cue_clock(segment.end, separator);
    out += '\n';
    out += segment_line(segment, labels);
    // The blank line ends the cue in both formats.
    out += "\n\n";
}

}  // namespace

std::string Transcript::plain_text() const {
    const bool labels = core::has_two_speakers(segments);
    std::string out;
    const Segment* previous = nullptr;
    for (const Segment& segment : segments) {
        std::string_view text = base::trim(segment.text);
        if (text.empty()) continue;
        // An unset speaker counts as different from a set one. Blank segments never become
        // previous, so the pause is measured between spoken ones.
        bool paragraph = !previous || segment.speaker != previous->speaker || segment.start - previous->end > 2;
        if (paragraph) {
            if (previous) out += "\n\n";
            if (labels && segment.speaker) {
                out += speaker_name(*segment.speaker);
                out += ": ";
            }
        } else {
            out += ' ';
        }
        out += text;
        previous = &segment;
    }
    return out;
}

std::vector<Segment> segments_on_timeline(const Transcript& transcript, std::span<const Range> kept, double speed) {
    return segments_on_timeline(transcript, TimeMap(std::vector<Range>(kept.begin(), kept.end()), speed));
}

std::vector<Segment> segments_on_timeline(const Transcript& transcript, const TimeMap& timeline) {
    // A speed of zero, below zero or NaN counts as 1, which keeps the divisions below valid.
    const double s = timeline.speed() > 0 ? timeline.speed() : 1.0;
    std::vector<Segment> out;
    // A segment too short to read is told by its kept length at the recording's pace.
    for (const Segment& segment : transcript.segments) {
        double a = timeline.kept_time_at(segment.start);
        double b = timeline.kept_time_at(segment.end);
        // Compared before dividing by the speed: 0.3 s kept at speed 2 stays, though it shows for
        // 0.15 s.
        if (b - a < 0.2) continue;
        out.push_back({a / s, b / s, segment.text, segment.speaker});
    }
    return out;
}

namespace {

double frame_start_ms(double t, uint32_t fps) {
    // Written as a negation so that NaN also gives 0.
    if (!(t > 0)) return 0;
    // The frame a time falls in; a time within a millionth of a frame's start is that frame's.
    const double frame = std::floor(t * fps + 1e-6);
    // Cuts down to whole milliseconds: at 30 fps, 0.05 s is in frame 1, which gives 0.033. Apply
    // it once only, since 0.033 itself falls in frame 0.
    return std::floor(frame * 1000.0 / fps + 1e-6) / 1000.0;
}

}  // namespace

std::vector<Segment> segments_on_frames(std::span<const Segment> segments, uint32_t fps) {
    std::vector<Segment> out(segments.begin(), segments.end());
    // Without a frame rate the times stay as they are; dividing by it would fail.
    if (fps == 0) return out;
    for (Segment& s : out) {
        s.start = frame_start_ms(s.start, fps);
        s.end = frame_start_ms(s.end, fps);
    }
    return out;
}

std::string segment_line(const Segment& segment, bool labels) {
    std::string out;
    if (labels && segment.speaker) out = fmt::format("[{}] ", speaker_name(*segment.speaker));
    out += base::trim(segment.text);
    return out;
}

std::string write_srt(std::span<const Segment> segments) {
    const bool labels = has_two_speakers(segments);
    std::string out;
    size_t number = 0;
    for (const Segment& segment : segments) {
        if (base::trim(segment.text).empty()) continue;
        // Counts written cues, so numbers stay consecutive when blank segments are skipped.
        out += fmt::format("{}\n", ++number);
        append_cue(out, segment, ',', labels);
    }
    return out;
}

std::string write_vtt(std::span<const Segment> segments) {
    const bool labels = has_two_speakers(segments);
    std::string out = "WEBVTT\n\n";
    for (const Segment& segment : segments) {
        if (base::trim(segment.text).empty()) continue;
        append_cue(out, segment, '.', labels);
    }
    return out;
}

std::string format_clock(double seconds) {
    // Rounds down, unlike the cue times: 59.9 gives 0:59, and 3725 gives 1:02:05.
    uint64_t s = saturating_u64(std::floor(max_of(seconds, 0.0)));
    if (s >= 3600) return fmt::format("{}:{:02}:{:02}", s / 3600, (s / 60) % 60, s % 60);
    return fmt::format("{}:{:02}", s / 60, s % 60);
}

std::string chapter_lines(std::span<const PlacedChapter> chapters) {
    std::string out;
    for (const PlacedChapter& c : chapters) {
        out += format_clock(c.time);
        out += ' ';
        out += c.title;
        out += '\n';
    }
    return out;
}

// Grows one open cue word by word and closes it when the next word doesn't fit.
std::vector<Segment> caption_cues(std::span<const TimedWord> words, size_t limit) {
    std::vector<Segment> cues;
    bool open = false;
    Segment cue;
    size_t cue_chars = 0;
    for (const TimedWord& word : words) {
        std::string_view w = base::trim(word.text);
        if (w.empty()) continue;
        const size_t w_chars = base::count_chars(w);
        if (open) {
            const size_t n = cue_chars + 1 + w_chars;
            const double gap = word.start - cue.end;
            // An open cue holds at least one non-blank word, so back() is valid.
            const char last = cue.text.back();
            const bool sentence_end = (last == '.' || last == '!' || last == '?') && cue_chars > 14;
            // The limit is tested only when joining: with limit 42, 38 characters plus a space and
            // 4 more make 43 and start a new cue. A single word over the limit still gets its own
            // cue.
            if (n > limit || gap > 0.8 || sentence_end || word.end - cue.start > 7) {
                cues.push_back(std::move(cue));
                open = false;
            } else {
                cue.text += ' ';
                cue.text += w;
                // A word that ends earlier than the one before must not shorten the cue.
                cue.end = max_of(cue.end, word.end);
                cue_chars = n;
                continue;
            }
        }
        // Replaces the whole cue, which may have just been moved from.
        cue = Segment{word.start, word.end, std::string(w), std::nullopt};
        cue_chars = w_chars;
        open = true;
    }
    // The last cue has no following word to close it.
    if (open) cues.push_back(std::move(cue));
    return cues;
}

}  // namespace vesperlark::core
