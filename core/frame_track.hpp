#pragma once
// The preview's frame track: everything the export draws, sampled at a fixed rate of
// recording time, with the frame's fixed layout, and its compact JSON text for the page
// (placed into " window.tm && window.tm.setTrack({})"). The renderer makes the record; it is
// never stored.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/project.hpp"
#include "core/rect.hpp"

namespace vesperlark::core {

struct FrameShadow {
    float dy = 0;     // vertical offset, output pixels
    float sigma = 0;  // Gaussian blur, output pixels
    float alpha = 0;  // opacity
    bool operator==(const FrameShadow&) const = default;
};

// The eleven numbers of one sample, at these offsets from 11 × i in `frames`; sample i stands
// for recording time i / fps.
namespace frame_offset {
enum : size_t {
    camera_x, camera_y, camera_size,                         // fractions of the recording
    pointer_x, pointer_y, pointer_height, pointer_opacity,   // output pixels; all 0: no pointer
    ring_x, ring_y, ring_radius, ring_opacity,               // output pixels; all 0: no ring
};
}  // namespace frame_offset
inline constexpr size_t frame_values = 11;

struct FrameTrack {
    double fps = 30;                  // samples per second of recording time
    uint32_t width = 0;               // output picture, pixels
    uint32_t height = 0;
    Rect content;                     // where the recording is shown, output pixels
    float radius = 0;                 // corner radius of content, output pixels
    std::optional<FrameShadow> shadow;
    std::vector<Range> skips;         // recording time left out, in order
    double speed = 1;                 // the effective speed
    double duration = 0;              // the edited duration
    float ripple_stroke = 0.14f;      // the click ring's line width as a fraction of its radius
    std::vector<float> frames;        // frame_values numbers per sample
    bool operator==(const FrameTrack&) const = default;
};

// The largest number of samples a track holds: a day of recording at 30 samples a second,
// about 114 MB of values.
inline constexpr size_t max_frame_track_samples = 86'400 * 30 + 1;

// The number of samples for a recording: ceil(fps × duration) + 1, so that the last lies at or
// after the end. The duration comes from project.json and may be anything, so it is bounded
// before a track is sized by it: a product that is not a positive number gives 1 sample, and
// no track holds more than max_frame_track_samples.
size_t frame_track_samples(double fps, double duration);

// Compact JSON, keys in the record's order; numbers in their shortest form at their own
// width (whole f64 values keep ".0"), anything not finite as null.
std::string serialize_frame_track(const FrameTrack& track);

}  // namespace vesperlark::core
