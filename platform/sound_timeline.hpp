#pragma once
// Microphone sound laid on the picture's clock.
//
// A sound device delivers its samples in buffers of any size, often in bursts (a fifth of a
// second at once is common, some hand over two seconds), so the moment a buffer arrives says
// little about where it belongs. Each buffer's time can only be late (it is stamped when it
// arrives), so over a stretch of buffers the earliest offset from the sample count is the
// honest one. The sound is therefore laid end to end by its sample count from one anchor,
// set by the earliest offset of the buffers of its first 2.5 s (held back until then).
// After that, the buffers' times are only used over a window of seconds, for two things:
//
// - drift: the device's clock and the monotonic clock part slowly. When the earliest offset of
//   the window leaves a narrow band the track is stretched or squeezed by single frames,
//   spread out, at most a small share of the frames.
// - gaps: sound that never came (the server stalled, the device was unplugged) shows as the
//   buffers that follow arriving at their usual pace but all late by the same amount; once
//   that has held for 2.5 s it becomes silence of that length. Sound that was only
//   held up (our own thread was late, a busy server, a wireless device) arrives all at once or
//   faster than real time and catches up by itself, so it is never taken for a gap.

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace platform {

struct SoundTimelineStats {
    int64_t gap_frames = 0;        // silence put in for sound that never came
    int64_t repeated_frames = 0;   // frames said twice to keep up with the clock
    int64_t left_out_frames = 0;   // frames left out to keep up with the clock
};

struct SoundTimelineTuning {
    // Longer than the longest burst a source is known to hand over (two seconds), so a burst
    // that comes in two parts is neither a wrong anchor nor a gap.
    double anchor_window_secs = 2.5;
    double drift_window_secs = 5.0;  // two bursts of two seconds, one of them late
    double gap_window_secs = 2.5;
    double gap_secs = 0.25;        // a lateness this large over the gap window is a gap
    double tolerance_secs = 0.01;  // offsets within this band are left alone
    double most_correction = 0.02; // of the frames of a buffer
};

class SoundTimeline {
public:
    explicit SoundTimeline(uint32_t rate, SoundTimelineTuning tuning = {});

    // Places one buffer of 16-bit stereo frames (4 bytes each). `at` is when its first frame was
    // recorded, in frames of the track from the picture's first frame (negative: before it).
    // What was recorded before the first frame is left out; the track begins with silence up
    // to the first sound.
    void place(std::span<const uint8_t> frames, double at, std::vector<int16_t>& out);

    // A buffer with no time goes on end to end.
    void append(std::span<const uint8_t> frames, std::vector<int16_t>& out);

    // Lays out the sound still held back for the anchor; at the end of the recording.
    void flush(std::vector<int16_t>& out);

    int64_t frames() const { return placed_; }
    const SoundTimelineStats& stats() const { return stats_; }

private:
    struct Mark {
        double at;      // the buffer's time, frames
        double offset;  // its time less the input frames taken before it
    };

    void put(std::span<const uint8_t> frames, int64_t correction, std::vector<int16_t>& out);
    void anchor(std::vector<int16_t>& out);

    double rate_;
    SoundTimelineTuning tuning_;
    bool anchored_ = false;
    std::vector<uint8_t> held_;  // the first buffers, until the anchor is set
    int64_t consumed_ = 0;  // input frames taken since the anchor, those left out before it too
    int64_t placed_ = 0;    // frames on the track
    std::deque<Mark> marks_;
    bool late_ = false;     // the buffers since `late_since_` all came late by a gap's length
    double late_since_ = 0;
    double late_by_ = 0;    // the least of their lateness
    double late_first_ = 0;  // the lateness of the first of them
    double budget_ = 0;  // correction frames earned but not yet spent
    SoundTimelineStats stats_;
};

}  // namespace platform
