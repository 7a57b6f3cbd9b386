/*
 * Sizes the preview's frame track and writes it out as JSON text. The text is appended piece by
 * piece to one string, with the keys spelled out in order here, so a new field of FrameTrack
 * appears in it only once it is added by hand.
 */
#include "core/frame_track.hpp"

#include <charconv>
#include <cmath>

#include "base/json_number.hpp"

namespace vesperlark::core {

size_t frame_track_samples(double fps, double duration) {
    double product = fps * duration;
    // Written as a negation so that NaN, such as 0 × infinity, also lands here.
    if (!(product > 0)) return 1;
    // Tested before the cast, because converting a double too large for size_t is undefined.
    if (product >= static_cast<double>(max_frame_track_samples - 1)) return max_frame_track_samples;
    // 30 samples a second over 2.01 s give 60.3, so 61 + 1 = 62 samples, the last at 61 / 30 =
    // 2.033 s.
    return static_cast<size_t>(std::ceil(product)) + 1;
}

std::string serialize_frame_track(const FrameTrack& track) {
    using base::json::append_f32;
    using base::json::append_f64;
    std::string out;
    // Most values take ten characters or fewer with their comma.
    out.reserve(256 + track.skips.size() * 40 + track.frames.size() * 10);
    // A uint32_t has at most 10 digits, so 16 characters always suffice and ec needs no test.
    auto u32 = [&](uint32_t v) {
        char buf[16];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
        out.append(buf, end);
    };
    out.append("{\"fps\":");
    append_f64(out, track.fps);
    out.append(",\"width\":");
    u32(track.width);
    out.append(",\"height\":");
    u32(track.height);
    out.append(",\"content\":{\"x\":");
    append_f32(out, track.content.x);
    out.append(",\"y\":");
    append_f32(out, track.content.y);
    out.append(",\"w\":");
    append_f32(out, track.content.w);
    out.append(",\"h\":");
    append_f32(out, track.content.h);
    out.append("},\"radius\":");
    append_f32(out, track.radius);
    out.append(",\"shadow\":");
    // The key is written either way, with null standing for no shadow.
    if (track.shadow) {
        out.append("{\"dy\":");
        append_f32(out, track.shadow->dy);
        out.append(",\"sigma\":");
        append_f32(out, track.shadow->sigma);
        out.append(",\"alpha\":");
        append_f32(out, track.shadow->alpha);
        out.push_back('}');
    } else {
        out.append("null");
    }
    out.append(",\"skips\":[");
    for (size_t i = 0; i < track.skips.size(); ++i) {
        if (i) out.push_back(',');
        out.push_back('[');
        append_f64(out, track.skips[i].first);
        out.push_back(',');
        append_f64(out, track.skips[i].second);
        out.push_back(']');
    }
    out.append("],\"speed\":");
    append_f64(out, track.speed);
    out.append(",\"duration\":");
    append_f64(out, track.duration);
    out.append(",\"ripple_stroke\":");
    append_f32(out, track.ripple_stroke);
    out.append(",\"frames\":[");
    // One flat list without grouping by sample: ring_x of sample 2 sits at 11 × 2 + 7 = 29. A
    // value that isn't finite still takes its place as null, so the offsets after it hold.
    for (size_t i = 0; i < track.frames.size(); ++i) {
        if (i) out.push_back(',');
        append_f32(out, track.frames[i]);
    }
    out.append("]}");
    return out;
}

}  // namespace vesperlark::core
