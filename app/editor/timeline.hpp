#pragma once
// The timeline under the transport: the whole recording, with the pauses found by blank
// cutting, the zooms, the music, the hidden areas and the clips between splits in lanes, and
// the playhead line that the page moves. A click selects an item (a pause's click keeps or
// cuts it); a press anywhere else is the page's scrubbing. All lanes use recording time.
//
// And the hidden-area overlays on the stage, one per hidden area, which the page shows as the
// video plays and drags with the pointer.

#include <optional>
#include <span>
#include <vector>

#include "app/editor/selection.hpp"
#include "app/editor/state.hpp"
#include "core/project.hpp"
#include "ui/element.hpp"

namespace vesperlark::editor {

// The strip's length: the duration, at least 0.001 s (also for one that is not a number).
double timeline_length(double duration);

// Item placement: "{}%" of s / length × 100 and of (e − s) / length × 100.
std::string item_left(double start, double length);
std::string item_width(double start, double end, double length);

// Click handlers; each captures the four selections and its item.
void on_zoom_span_click(const Selections& s, size_t index);
void on_music_span_click(const Selections& s, size_t index);
void on_mask_span_click(const Selections& s, size_t index);
void on_clip_span_click(const Selections& s, ClipSpan clip);
void on_cut_span_click(const EditorState& state, size_t index);

ui::Element pause_lane(const std::vector<core::Cut>& cuts, double length, const EditorState& state);
ui::Element zoom_lane(const std::vector<core::Zoom>& zooms, std::optional<size_t> live, double length,
                      const Selections& s);
ui::Element music_lane(const std::vector<core::Music>& music, std::optional<size_t> live, double length,
                       const Selections& s);
ui::Element mask_lane(const std::vector<core::Mask>& masks, std::optional<size_t> live, double length,
                      const Selections& s);
ui::Element clip_lane(std::span<const ClipSpan> clips, const core::Project& project, std::optional<ClipSpan> live,
                      double length, const Selections& s);

// div#tm-timeline with its lanes, the clips and the playhead.
ui::Element timeline(const core::Project& project, const EditorState& state, const Selections& s,
                     std::span<const ClipSpan> clips);

// The overlays inside #tm-masks, in list order.
std::vector<ui::Element> mask_overlays(const std::vector<core::Mask>& masks, std::optional<size_t> live);

}  // namespace vesperlark::editor
