/*
 * Builds the lanes of the recording strip and the hidden-area overlays as element trees, and
 * handles the clicks on the strip's items. timeline() works out one length from the duration and
 * hands it to each lane, and the items are placed in percent of it, so a given second sits at the
 * same place in each lane. Before a lane compares a stored selection with its items, timeline()
 * passes it through live_index() or live_clip() together with what is in the project now. The
 * click handlers build no elements: they set the selection signals or, for a pause, change the
 * editor state.
 */
#include "app/editor/timeline.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/editor/items.hpp"
#include "app/editor/numbers.hpp"
#include "core/time_map.hpp"

namespace vesperlark::editor {

using ui::el;
using ui::Element;

// The NaN test is needed because std::max(NaN, 0.001) returns its first argument, the NaN. The
// floor keeps the divisions below from dividing by zero: a duration of 0 gives 0.001.
double timeline_length(double duration) { return std::isnan(duration) ? 0.001 : std::max(duration, 0.001); }

// A start of 15 s in a strip of 60 s gives 25%. The length must come from timeline_length(), so
// that it is above zero.
std::string item_left(double start, double length) { return percent_f64(start / length * 100); }

// Takes the item's end, not its duration: 15 s to 45 s in a strip of 60 s gives 50%.
std::string item_width(double start, double end, double length) { return percent_f64((end - start) / length * 100); }

namespace {

// Sets `mine` to i, or clears it when it holds i already.
void toggle_selection(const ui::Signal<std::optional<size_t>>& mine, size_t i) {
    // An empty selection equals no index, so the first click selects. With 2 held, a click on 2
    // clears it and a click on 3 moves it to 3.
    mine.set(mine.peek() == i ? std::nullopt : std::optional<size_t>(i));
}

// Pauses have no value here, since a click on one edits the project and leaves the selections as
// they are.
enum class Lane { Zoom, Clip, Music, Mask };

// Clears every selection but the one of `kept`'s lane: one thing is selected at a time.
void clear_others(const Selections& s, Lane kept) {
    // The kept lane's signal must stay untouched: toggle_selection() reads it next, and if it were
    // cleared here, a second click would select the item again instead of deselecting it.
    if (kept != Lane::Zoom) s.selected_zoom.set(std::nullopt);
    if (kept != Lane::Clip) s.selected_clip.set(std::nullopt);
    if (kept != Lane::Music) s.selected_music.set(std::nullopt);
    if (kept != Lane::Mask) s.selected_mask.set(std::nullopt);
}

}  // namespace

void on_zoom_span_click(const Selections& s, size_t index) {
    clear_others(s, Lane::Zoom);
    toggle_selection(s.selected_zoom, index);
}

void on_music_span_click(const Selections& s, size_t index) {
    clear_others(s, Lane::Music);
    toggle_selection(s.selected_music, index);
}

void on_mask_span_click(const Selections& s, size_t index) {
    clear_others(s, Lane::Mask);
    toggle_selection(s.selected_mask, index);
}

// A clip is remembered by its start and end, not by an index, so clip_lane() has to compare both
// times to find it.
void on_clip_span_click(const Selections& s, ClipSpan clip) {
    clear_others(s, Lane::Clip);
    s.selected_clip.set(clip);  // a second click keeps the clip selected
}

// The toggle comes first, so that commit_edit() runs on the state with the pause already changed.
void on_cut_span_click(const EditorState& state, size_t index) {
    toggle_cut_keep(state, index);
    commit_edit(state);
}

Element pause_lane(const std::vector<core::Cut>& cuts, double length, const EditorState& state) {
    std::vector<Element> items;
    for (size_t i = 0; i < cuts.size(); ++i) {
        const core::Cut& cut = cuts[i];
        // Index and start together keep two pauses with the same start apart, and give a pause
        // whose start moved a new key. The handler runs after this call has returned, so it
        // captures copies of the state and the index and no reference into the list.
        items.push_back(el("div")
                            .key(fmt::format("cut-{}-{}", i, plain_f64(cut.start)))
                            .cls(cut.keep ? "cut kept" : "cut")
                            .attr("title", cut.keep ? "Kept — click to cut it" : "Cut — click to keep it")
                            .style("left", item_left(cut.start, length))
                            .style("width", item_width(cut.start, cut.end, length))
                            .on("click", [state, i] { on_cut_span_click(state, i); }));
    }
    return ui::fragment(std::move(items));
}

Element zoom_lane(const std::vector<core::Zoom>& zooms, std::optional<size_t> live, double length,
                  const Selections& s) {
    std::vector<Element> items;
    for (size_t i = 0; i < zooms.size(); ++i) {
        const core::Zoom& zoom = zooms[i];
        // An empty `live` equals no index, so nothing is marked then. The label keeps one decimal:
        // a scale of 2 reads "2.0×".
        items.push_back(el("div")
                            .key(fmt::format("{}-{}", i, plain_f64(zoom.start)))
                            .cls(live == i ? "zoom selected" : "zoom")
                            .style("left", item_left(zoom.start, length))
                            .style("width", item_width(zoom.start, zoom.end, length))
                            .on("click", [s, i] { on_zoom_span_click(s, i); })(fmt::format("{:.1f}×", zoom.scale)));
    }
    return ui::fragment(std::move(items));
}

Element music_lane(const std::vector<core::Music>& music, std::optional<size_t> live, double length,
                   const Selections& s) {
    std::vector<Element> items;
    for (size_t i = 0; i < music.size(); ++i) {
        const core::Music& item = music[i];
        // Music can run on past the recording, so its end is capped at the strip's: from 50 s to
        // 90 s in a strip of 60 s, the item is 10 s wide, about 16.7%.
        items.push_back(el("div")
                            .key(fmt::format("music-{}-{}", i, plain_f64(item.start)))
                            .cls(live == i ? "music selected" : "music")
                            .attr("title", item.name)
                            .style("left", item_left(item.start, length))
                            .style("width", item_width(item.start, std::min(item.end, length), length))
                            .on("click", [s, i] { on_music_span_click(s, i); })("♪ " + item.name));
    }
    return ui::fragment(std::move(items));
}

Element mask_lane(const std::vector<core::Mask>& masks, std::optional<size_t> live, double length,
                  const Selections& s) {
    std::vector<Element> items;
    for (size_t i = 0; i < masks.size(); ++i) {
        const core::Mask& mask = masks[i];
        // The label tests for Blur and mask_overlays() tests for Solid. A further Cover value
        // would read "Hidden" here and get the class "blur" there, so the two tests have to be
        // changed together.
        items.push_back(el("div")
                            .key(fmt::format("mask-{}-{}", i, plain_f64(mask.start)))
                            .cls(live == i ? "mask-span selected" : "mask-span")
                            .attr("title", "Hidden from the video here")
                            .style("left", item_left(mask.start, length))
                            .style("width", item_width(mask.start, mask.end, length))
                            .on("click", [s, i] { on_mask_span_click(s, i); })(
                                mask.cover == core::Cover::Blur ? "Blur" : "Hidden"));
    }
    return ui::fragment(std::move(items));
}

Element clip_lane(std::span<const ClipSpan> clips, const core::Project& project, std::optional<ClipSpan> live,
                  double length, const Selections& s) {
    std::vector<Element> items;
    for (const ClipSpan& clip : clips) {
        // The removed mark is not stored with the clip; it is worked out from project.removed at
        // each build.
        bool removed = core::midpoint_in_ranges(project.removed, clip.first, clip.second);
        // Both ends must be equal: with 0 to 10 s selected, a clip from 0 to 5 s is not marked,
        // although it starts at the same time.
        bool selected = live && live->first == clip.first && live->second == clip.second;
        // The key has no index, so a split earlier in the recording moves a clip along the list
        // without changing its key. A clip can be removed and selected at once and then carries
        // both classes.
        items.push_back(el("div")
                            .key(fmt::format("clip-{}-{}", plain_f64(clip.first), plain_f64(clip.second)))
                            .cls(std::string("clip") + (removed ? " removed" : "") + (selected ? " selected" : ""))
                            .attr("title", "Click to select this clip; S splits at the playhead")
                            .style("left", item_left(clip.first, length))
                            .style("width", item_width(clip.first, clip.second, length))
                            .on("click", [s, clip] { on_clip_span_click(s, clip); }));
    }
    // This lane alone gets an element of its own around its items; the others return a fragment.
    return el("div").cls("clips")(std::move(items));
}

Element timeline(const core::Project& project, const EditorState& state, const Selections& s,
                 std::span<const ClipSpan> clips) {
    double length = timeline_length(project.duration);
    // Stays empty when project.blanks is off, so no pause is drawn whatever project.cuts holds.
    std::optional<Element> pauses;
    if (project.blanks) pauses = pause_lane(project.cuts, length, state);
    // The playhead is built without a position, as the page is what moves it.
    return el("div").id("tm-timeline").cls("timeline")(
        std::move(pauses),
        zoom_lane(project.zooms, live_index(s.selected_zoom.peek(), project.zooms.size()), length, s),
        music_lane(project.music, live_index(s.selected_music.peek(), project.music.size()), length, s),
        mask_lane(project.masks, live_index(s.selected_mask.peek(), project.masks.size()), length, s),
        clip_lane(clips, project, live_clip(s.selected_clip.peek(), clips), length, s),
        el("div").id("tm-playhead").cls("playhead"));
}

std::vector<Element> mask_overlays(const std::vector<core::Mask>& masks, std::optional<size_t> live) {
    std::vector<Element> overlays;
    for (size_t i = 0; i < masks.size(); ++i) {
        const core::Mask& mask = masks[i];
        std::vector<Element> grips;
        // Each overlay gets its four corner grips, selected or not; data-grip names the corner.
        for (const char* corner : {"nw", "ne", "sw", "se"})
            grips.push_back(el("span").key(corner).cls(std::string("grip ") + corner).attr("data-grip", corner));
        // The key is the index alone, so a mask keeps it when its start changes. Position and size
        // are fractions turned into percent: x = 0.25 gives 25%. The shown time is 0.2 s wider at
        // both ends, so a mask from 5 s to 8 s carries 4.8 and 8.2.
        overlays.push_back(el("div")
                               .key(std::to_string(i))
                               .cls(fmt::format("mask {}{}", mask.cover == core::Cover::Solid ? "solid" : "blur",
                                                live == i ? " selected" : ""))
                               .attr("data-index", std::to_string(i))
                               .attr("data-from", plain_f64(mask.start - 0.2))
                               .attr("data-until", plain_f64(mask.end + 0.2))
                               .style("left", percent_f32(mask.x * 100))
                               .style("top", percent_f32(mask.y * 100))
                               .style("width", percent_f32(mask.w * 100))
                               .style("height", percent_f32(mask.h * 100))(std::move(grips)));
    }
    return overlays;
}

}  // namespace vesperlark::editor
