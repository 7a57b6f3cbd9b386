#pragma once
// The geometry of every output frame: from a take's project and pointer events, where the
// recording sits in the output frame, what part of it the camera shows, where the enlarged
// pointer and the click ring are drawn, and the drop shadow. Times are recording seconds;
// pointer positions and camera rectangles are fractions of the recorded picture; layout
// positions and sizes are output pixels.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/cursor.hpp"
#include "core/frame_track.hpp"
#include "core/project.hpp"
#include "core/rect.hpp"
#include "core/time_map.hpp"

namespace vesperlark::render {

using core::Rect;
using Shadow = core::FrameShadow;  // dy and sigma in pixels, alpha the darkness

struct CursorMark {
    float x = 0;  // where the arrow's origin is placed
    float y = 0;
    float height = 0;
    float opacity = 0;
    bool operator==(const CursorMark&) const = default;
};

struct Ripple {
    float x = 0;
    float y = 0;
    float radius = 0;
    float opacity = 0;
    bool operator==(const Ripple&) const = default;
};

// The layout of one output frame.
struct FrameLayout {
    std::optional<Shadow> shadow;
    std::optional<CursorMark> cursor;
    std::optional<Ripple> ripple;
    uint32_t width = 0;
    uint32_t height = 0;
    Rect content;  // output pixels, not rounded
    Rect camera;   // fractions of the recording; w == h
    float radius = 0;
    bool operator==(const FrameLayout&) const = default;
};

// The render state of a take; read-only once built.
struct Scene {
    core::Project project;
    std::vector<core::CursorSample> path;        // the smoothed pointer path
    std::vector<core::Click> clicks;             // sorted by time
    std::vector<double> activity;                // sorted times of pointer moves and clicks
    std::vector<std::pair<double, double>> joins;  // per cut: end of a kept stretch, start of the next
    // The zooms are sorted and none overlaps the next, as every writer keeps them: the zoom at a
    // time is then found by a binary search rather than a walk through the list.
    bool zooms_in_order = false;

    // An empty log is valid: no pointer, no rings.
    static Scene create(const core::Project& project, const core::EventLog& events);
    // The same over the project's timeline made already (its kept ranges give the glide across cuts).
    static Scene create(const core::Project& project, const core::EventLog& events, const core::TimeMap& timeline);
    // The same, taking over the pointer's path, the clicks and the activity of `previous`, made
    // from the same events, when its pointer smoothing is the project's: they depend on nothing
    // else, and on a long take they are most of the work.
    static Scene create(const core::Project& project, const core::EventLog& events, Scene&& previous);

    // The preview's table of layouts at `fps` samples a second of recording time. The number
    // of samples is bounded by what a take's track may hold (core::frame_track_samples), so a
    // duration far beyond any recording reserves no more than that. A long track is sampled in
    // a few stretches at once; each sample depends on its time alone.
    core::FrameTrack track(double fps, uint32_t width, uint32_t height) const;
};

// The output frame's size for a target length of its longer side: even, at least 2.
std::pair<uint32_t, uint32_t> output_size(const core::Project& project, uint32_t size);
std::pair<uint32_t, uint32_t> output_size(const Scene& scene, uint32_t size);

// The layout at recording time t for an output of width × height. Allocates nothing.
FrameLayout camera_at(const Scene& scene, double t, uint32_t width, uint32_t height);

// For every two consecutive kept ranges (a1, b1), (a2, b2): the pair (b1, a2).
std::vector<std::pair<double, double>> cut_joins(const std::vector<core::Range>& kept);

}  // namespace vesperlark::render
