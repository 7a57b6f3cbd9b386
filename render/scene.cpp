/*
 * Works out, for a moment of the uncut recording, where the camera, the pointer and the click ring
 * stand in an output frame. Scene::create prepares what stays the same between frames: the
 * smoothed path, sorted clicks, cursor activity, cut joins and whether the zooms can be searched.
 * camera_at then reads that scene without changing it, which is what lets track sample it from
 * several threads at once. Positions start as fractions of the source, are taken relative to the
 * camera and end up as pixels inside the content box.
 */
#include "render/scene.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <system_error>
#include <thread>

#include "core/float_rules.hpp"
#include "core/time_map.hpp"
#include "core/zoom.hpp"

namespace vesperlark::render {

namespace {

constexpr double kGlide = 0.3;         // seconds over which the camera glides across a cut
// Taken off the start of a cut, so that the zoom and the pointer are looked up on the near side of
// it.
constexpr double kJustBefore = 0.000001;

// A side of the output as an even whole number of pixels, at least 2.
uint32_t even_side(float v) {
    uint32_t side = 0;
    // Zero, negative and NaN values fail the first test and end up as 2. The upper bound is tested
    // before the cast because converting a float beyond the integer's range is undefined.
    if (v > 0) side = v >= 4294967295.0f ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(v);
    side &= ~1u;
    return side < 3 ? 2 : side;
}

// The largest box of the project's proportions inside the padding, centred. For a 16:9 project, a
// 1920 × 1080 output and a padding of 0.05, the padding is 54 pixels and leaves 1812 × 972; that
// is wider than 16:9, so the box is 1728 × 972 at (96, 54).
Rect content_box(const core::Project& project, const core::Style& style, uint32_t width, uint32_t height) {
    const float m = static_cast<float>(std::min(width, height));
    const float pad = style.padding * m;
    const float aw = static_cast<float>(width) - 2 * pad;
    const float ah = static_cast<float>(height) - 2 * pad;
    const float a = static_cast<float>(project.width) / static_cast<float>(project.height);
    float bw, bh;
    if (aw / ah > a) {
        bh = ah;
        bw = ah * a;
    } else {
        bw = aw;
        bh = aw / a;
    }
    return {pad + (aw - bw) / 2, pad + (ah - bh) / 2, bw, bh};
}

// The first join whose glide holds t: b <= t < b + 0.3. The joins come from sorted kept
// ranges, so their b grow and a binary search finds the first one with b + 0.3 > t.
const std::pair<double, double>* glide_join(const std::vector<std::pair<double, double>>& joins, double t) {
    auto it = std::partition_point(joins.begin(), joins.end(),
                                   [t](const std::pair<double, double>& j) { return !(j.second + kGlide > t); });
    // The search skips only finished glides, so the join found may still lie ahead of t. Where
    // glides overlap the earlier wins: with joins ending at 10 and 10.2, t = 10.25 still belongs
    // to the first.
    if (it == joins.end() || !(it->second <= t)) return nullptr;
    return &*it;
}

// zoom_rect_at over the whole list, with the one zoom that can hold t when the list is in order.
Rect zoom_at(const Scene& scene, double t) {
    const std::vector<core::Zoom>& zooms = scene.project.zooms;
    if (!scene.zooms_in_order) return core::zoom_rect_at(zooms, t);
    auto after = std::partition_point(zooms.begin(), zooms.end(), [t](const core::Zoom& z) { return z.start <= t; });
    // No zoom has started yet; the empty list gives the same rectangle as a walk that finds none.
    if (after == zooms.begin()) return core::zoom_rect_at(std::span<const core::Zoom>{}, t);
    return core::zoom_rect_at(std::span<const core::Zoom>(&*(after - 1), 1), t);
}

Rect mix(const Rect& from, const Rect& to, float e) {
    return {from.x + e * (to.x - from.x), from.y + e * (to.y - from.y), from.w + e * (to.w - from.w),
            from.h + e * (to.h - from.h)};
}

// The edges count as inside, and a NaN coordinate counts as outside.
bool inside_unit(float x, float y) { return x >= 0 && x <= 1 && y >= 0 && y <= 1; }

}  // namespace

// The given size is the longer side and the other follows from the ratio, rounded first and then
// made even: portrait at 1000 gives 562.5, rounded to 563 and lowered to 562.
std::pair<uint32_t, uint32_t> output_size(const core::Project& project, uint32_t size) {
    float ratio = 1;
    switch (project.style.aspect) {
    case core::Aspect::Landscape16x9: ratio = 16.0f / 9.0f; break;
    case core::Aspect::Portrait9x16: ratio = 0.5625f; break;
    case core::Aspect::Square: ratio = 1; break;
    case core::Aspect::Source:
        ratio = static_cast<float>(project.width) / static_cast<float>(project.height);
        break;
    }
    const float target = static_cast<float>(size);
    float w, h;
    if (ratio >= 1) {
        w = target;
        h = std::round(target / ratio);
    } else {
        w = std::round(target * ratio);
        h = target;
    }
    return {even_side(w), even_side(h)};
}

std::pair<uint32_t, uint32_t> output_size(const Scene& scene, uint32_t size) { return output_size(scene.project, size); }

// One pair per cut, holding where the cut starts and where it ends: kept ranges 0–5, 8–12 and
// 15–20 give (5, 8) and (12, 15). Fewer than two ranges give no joins.
std::vector<std::pair<double, double>> cut_joins(const std::vector<core::Range>& kept) {
    std::vector<std::pair<double, double>> joins;
    for (size_t i = 1; i < kept.size(); ++i) joins.emplace_back(kept[i - 1].second, kept[i].first);
    return joins;
}

namespace {

// Sorted starts, each zoom ending by the next one's start: then no zoom before the last one
// starting at or before t can hold t. Comparisons with NaN fail, leaving such a list to the walk.
bool zooms_sorted_apart(const core::Project& project) {
    for (size_t i = 1; i < project.zooms.size(); ++i)
        if (!(project.zooms[i - 1].start <= project.zooms[i].start && project.zooms[i - 1].end <= project.zooms[i].start))
            return false;
    return true;
}

}  // namespace

Scene Scene::create(const core::Project& project, const core::EventLog& events) {
    return create(project, events, core::TimeMap(project));
}

Scene Scene::create(const core::Project& project, const core::EventLog& events, const core::TimeMap& timeline) {
    Scene scene;
    scene.project = project;
    scene.path = core::smoothed_cursor_path(events.cursor, project.style.cursor_smoothing);
    scene.clicks = events.clicks;
    // Clicks that compare equal stay in the order of the log. The activity times below are
    // computed from the sorted list, so the sort has to come first.
    std::stable_sort(scene.clicks.begin(), scene.clicks.end(),
                     [](const core::Click& a, const core::Click& b) { return core::total_less(a.t, b.t); });
    scene.activity = core::cursor_move_times(events.cursor, scene.clicks);
    scene.joins = cut_joins(timeline.kept());
    scene.zooms_in_order = zooms_sorted_apart(project);
    return scene;
}

// Rebuilds a scene after a project edit, keeping the path, clicks and activity of the previous
// one, since of the project's settings only the smoothing enters into them. On that route the
// events aren't read, so they must be the ones the previous scene was made from.
Scene Scene::create(const core::Project& project, const core::EventLog& events, Scene&& previous) {
    // Tested before the move, so a full rebuild leaves the previous scene untouched.
    if (!(previous.project.style.cursor_smoothing == project.style.cursor_smoothing)) return create(project, events);
    Scene scene = std::move(previous);
    scene.project = project;
    scene.joins = cut_joins(core::kept_ranges(project));
    scene.zooms_in_order = zooms_sorted_apart(project);
    return scene;
}

// The time t runs along the recording with its cuts still in place, not along the edited result.
FrameLayout camera_at(const Scene& scene, double t, uint32_t width, uint32_t height) {
    const core::Project& project = scene.project;
    const core::Style& style = project.style;
    FrameLayout layout;
    layout.width = width;
    layout.height = height;
    const Rect box = content_box(project, style, width, height);
    layout.content = box;
    const float m = static_cast<float>(std::min(width, height));

    // Across a cut the camera glides from where it was just before the cut to where it is now.
    const std::pair<double, double>* join = glide_join(scene.joins, t);
    float e = 0;
    Rect cam;
    if (join) {
        const double u = (t - join->second) / kGlide;
        // An ease with no speed at either end: u = 0.25 gives about 0.10 and u = 0.5 gives 0.5.
        // The glide's starting rectangle is fixed, while its target is looked up anew at t, so a
        // zoom already moving after the cut is joined smoothly.
        e = static_cast<float>(u * u * u * (u * (6 * u - 15) + 10));
        cam = mix(zoom_at(scene, join->first - kJustBefore), zoom_at(scene, t), e);
    } else {
        cam = zoom_at(scene, t);
    }
    layout.camera = cam;

    // Dividing by the camera's width makes the pointer grow with the zoom: a camera half as wide
    // doubles it.
    const float pointer_height = style.cursor_scale * 0.012f * box.w / cam.w;
    const float opacity = style.hide_idle_cursor ? core::idle_cursor_alpha(scene.activity, t) : 1.0f;

    if (auto p = core::sample_at(scene.path, t)) {
        core::Point position = *p;
        if (join) {
            // The pointer glides with the same e as the camera, so the two stay in step across the
            // cut. Without a sample before the cut it stays at its present position.
            const core::Point q = core::sample_at(scene.path, join->first - kJustBefore).value_or(*p);
            position = {q.x + e * (p->x - q.x), q.y + e * (p->y - q.y)};
        }
        const float rx = (position.x - cam.x) / cam.w;
        const float ry = (position.y - cam.y) / cam.h;
        // A pointer outside the camera or fully faded leaves the layout without a cursor.
        if (inside_unit(rx, ry) && opacity > 0)
            layout.cursor = CursorMark{box.x + rx * box.w, box.y + ry * box.h, pointer_height, opacity};
    }

    if (style.click_effect) {
        if (auto click = core::active_click(scene.clicks, t)) {
            // Progress reaches 1 half a second after the click.
            const float progress = static_cast<float>((t - click->t) * 2);
            // The path is read at the click's time, not at t, so the ring stays where the click
            // happened while the pointer moves on. The click's own coordinates serve when the path
            // has no sample.
            const core::Point centre =
                core::sample_at(scene.path, click->t).value_or(core::Point{click->x, click->y});
            const float rx = (centre.x - cam.x) / cam.w;
            const float ry = (centre.y - cam.y) / cam.h;
            if (inside_unit(rx, ry)) {
                const float q = 1 - progress;
                // The ring opens fast and slows down, from a quarter of its full radius of 1.1
                // pointer heights; halfway through it has reached about 0.91 of that, at half
                // opacity.
                const float radius = (pointer_height * 1.1f) * ((1 - q * q * q) * 0.75f + 0.25f);
                layout.ripple = Ripple{box.x + rx * box.w, box.y + ry * box.h, radius, 1 - progress};
            }
        }
    }

    if (style.shadow) layout.shadow = Shadow{0.012f * m, 0.02f * m, 0.45f};
    layout.radius = style.radius * m;
    return layout;
}

core::FrameTrack Scene::track(double fps, uint32_t width, uint32_t height) const {
    core::FrameTrack track;
    // Content box, corner radius and shadow don't depend on the time, so the layout at 0 supplies
    // them for the whole track.
    const FrameLayout first = camera_at(*this, 0, width, height);
    track.fps = fps;
    track.width = width;
    track.height = height;
    track.content = first.content;
    track.radius = first.radius;
    track.shadow = first.shadow;
    const std::vector<core::Range> kept = core::kept_ranges(project);
    track.skips = core::complement_ranges(kept, project.duration);
    track.speed = core::speed(project);
    track.duration = core::edited_duration(project);
    track.ripple_stroke = 0.14f;

    const size_t samples = core::frame_track_samples(fps, project.duration);
    // Sized before any sampling: the threads write straight into this storage, which must not move
    // under them.
    track.frames.resize(samples * core::frame_values);
    // Sample i fills its own stretch starting at i × frame_values, so calls over separate ranges
    // need no lock.
    auto sample = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            // The first sample avoids the division, which would give NaN at a rate of 0.
            const double t = i == 0 ? 0.0 : static_cast<double>(i) / fps;
            const FrameLayout l = camera_at(*this, t, width, height);
            // A missing pointer or ring is stored as a default one, so that samples keep the same
            // length.
            const CursorMark pointer = l.cursor.value_or(CursorMark{});
            const Ripple ring = l.ripple.value_or(Ripple{});
            const float values[core::frame_values] = {
                l.camera.x, l.camera.y, l.camera.w,  pointer.x,   pointer.y, pointer.height,
                pointer.opacity, ring.x, ring.y, ring.radius, ring.opacity,
            };
            std::copy(std::begin(values), std::end(values), track.frames.begin() + static_cast<std::ptrdiff_t>(i * core::frame_values));
        }
    };
    // A ten-minute track and more: four stretches at once.
    constexpr size_t stretches = 4, long_track = 18'000;
    if (samples < long_track) {
        sample(0, samples);
        return track;
    }
    std::vector<std::thread> helpers;
    // Rounded up so that four parts cover everything: 18001 samples give parts of 4501, the last
    // one cut short at 18001.
    const size_t part = (samples + stretches - 1) / stretches;
    size_t taken = part;  // the end of what a helper or this thread samples
    try {
        for (size_t k = 1; k < stretches; ++k) {
            helpers.emplace_back(sample, std::min(samples, k * part), std::min(samples, (k + 1) * part));
            // Moved on only once the helper has started. If the second can't start, this stays at
            // the end of the first helper's part and the calling thread samples from there.
            taken = std::min(samples, (k + 1) * part);
        }
    } catch (const std::system_error&) {
        // No thread to be had: this one samples what is left.
    }
    sample(0, part);
    // An empty range when all helpers started.
    sample(taken, samples);
    // The helpers write into the local track through references, so they must finish before it is
    // returned; destroying a thread not yet joined would also end the program.
    for (std::thread& helper : helpers) helper.join();
    return track;
}

}  // namespace vesperlark::render
