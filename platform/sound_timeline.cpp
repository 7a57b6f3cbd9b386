#include "platform/sound_timeline.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform {

SoundTimeline::SoundTimeline(uint32_t rate, SoundTimelineTuning tuning) : rate_(double(rate)), tuning_(tuning) {}

void SoundTimeline::put(std::span<const uint8_t> frames, int64_t correction, std::vector<int16_t>& out) {
    const size_t n = frames.size() / 4;
    const size_t changes = size_t(std::min<int64_t>(std::abs(correction), correction < 0 ? int64_t(n) - 1 : int64_t(n)));
    const size_t old = out.size();
    out.resize(old + (correction < 0 ? n - changes : n + changes) * 2);
    int16_t* to = out.data() + old;
    // The changed frames are spread evenly over the buffer, one at a time, so no step is heard.
    size_t from = 0;
    for (size_t i = 0; i <= changes; ++i) {
        size_t until = i < changes ? (2 * i + 1) * n / (2 * changes) : n;
        until = std::max(until, from);
        // An empty buffer has no data to copy from (and memcpy may not be given none).
        if (until > from) std::memcpy(to, frames.data() + from * 4, (until - from) * 4);
        to += (until - from) * 2;
        if (i == changes) break;
        if (correction > 0) {
            std::memcpy(to, frames.data() + std::min(until, n - 1) * 4, 4);
            to += 2;
            from = until;
        } else {
            from = until + 1;
        }
    }
    out.resize(size_t(to - out.data()));
    placed_ += int64_t(n) + (correction < 0 ? -int64_t(changes) : int64_t(changes));
    if (correction > 0) stats_.repeated_frames += int64_t(changes);
    else stats_.left_out_frames += int64_t(changes);
}

void SoundTimeline::append(std::span<const uint8_t> frames, std::vector<int16_t>& out) {
    anchored_ = true;
    consumed_ += int64_t(frames.size() / 4);
    put(frames, 0, out);
}

void SoundTimeline::anchor(std::vector<int16_t>& out) {
    anchored_ = true;
    double earliest = marks_.front().offset;
    for (const Mark& m : marks_) earliest = std::min(earliest, m.offset);
    const int64_t lead = std::llround(earliest);
    if (lead > 0) {
        out.insert(out.end(), size_t(lead) * 2, int16_t(0));
        placed_ += lead;
    }
    // What was recorded before the first frame is left out.
    const size_t skip = std::min(lead < 0 ? size_t(-lead) : 0, held_.size() / 4);
    put(std::span(held_).subspan(skip * 4), 0, out);
    held_.clear();
    held_.shrink_to_fit();
}

void SoundTimeline::flush(std::vector<int16_t>& out) {
    if (!anchored_ && !marks_.empty()) anchor(out);
}

void SoundTimeline::place(std::span<const uint8_t> frames, double at, std::vector<int16_t>& out) {
    const size_t n = frames.size() / 4;
    if (n == 0) return;
    if (!anchored_) {
        marks_.push_back({at, at - double(consumed_)});
        held_.insert(held_.end(), frames.begin(), frames.begin() + ptrdiff_t(n * 4));
        consumed_ += int64_t(n);
        if (at - marks_.front().at >= tuning_.anchor_window_secs * rate_) anchor(out);
        return;
    }

    const double offset = at - double(consumed_);
    const double shift = double(placed_ - consumed_);
    marks_.push_back({at, offset});
    while (marks_.front().at < at - tuning_.drift_window_secs * rate_) marks_.pop_front();

    const double lateness = offset - shift;
    if (lateness > tuning_.gap_secs * rate_) {
        if (!late_) late_since_ = at, late_by_ = lateness, late_first_ = lateness;
        late_ = true;
        late_by_ = std::min(late_by_, lateness);
    } else {
        late_ = false;
    }
    // Lateness that shrinks by a gap's length over the window is a backlog handed over faster
    // than real time: the sound was held up, not lost, and already lies where it belongs.
    if (late_ && at - late_since_ >= tuning_.gap_window_secs * rate_ &&
        late_first_ - late_by_ > tuning_.gap_secs * rate_) {
        late_since_ = at;
        late_first_ = lateness;
        late_by_ = lateness;
    }
    if (late_ && at - late_since_ >= tuning_.gap_window_secs * rate_) {
        const auto silence = int64_t(std::llround(late_by_));
        out.insert(out.end(), size_t(silence) * 2, int16_t(0));
        placed_ += silence;
        stats_.gap_frames += silence;
        late_ = false;
        budget_ = 0;
        // What came before the gap says nothing about the offset after it.
        marks_.clear();
        marks_.push_back({at, offset});
        consumed_ += int64_t(n);
        put(frames, 0, out);
        return;
    }

    double earliest = offset;
    for (const Mark& m : marks_) earliest = std::min(earliest, m.offset);
    const double error = earliest - shift;  // > 0: the track runs short of the clock
    int64_t correction = 0;
    // Sound late by a gap's length is either a gap or a backlog, never the clocks parting.
    if (late_) {
        budget_ = 0;
    } else if (std::abs(error) > tuning_.tolerance_secs * rate_) {
        budget_ += double(n) * tuning_.most_correction;
        const auto k = int64_t(std::min(std::abs(error), budget_));
        budget_ -= double(k);
        correction = error > 0 ? k : -k;
    } else {
        budget_ = 0;
    }
    consumed_ += int64_t(n);
    put(frames, correction, out);
}

}  // namespace platform
