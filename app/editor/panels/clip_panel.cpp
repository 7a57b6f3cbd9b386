/*
 * Draws the panel for one clip, a stretch between splits, with a button to leave it out of the
 * video or put it back. The clip is known by its start and end times and not by an index, so its
 * number and its left-out state are worked out from the project at each render.
 */
#include <fmt/format.h>

#include "app/editor/actions/bridge.hpp"
#include "app/editor/items.hpp"
#include "app/editor/panels/controls.hpp"
#include "app/editor/panels/panels.hpp"
#include "core/time_map.hpp"

namespace vesperlark::editor::panels {

using ui::el;
using ui::Element;

size_t clip_number(const core::Project& project, const ClipSpan& span) {
    std::vector<core::Range> clips = core::clips_between_splits(project.splits, project.duration);
    // The ends are compared exactly, with no tolerance, so a span that no longer matches a clip
    // after the splits change falls through to 1.
    for (size_t i = 0; i < clips.size(); ++i)
        if (clips[i].first == span.first && clips[i].second == span.second) return i + 1;
    return 1;
}

Element ClipPanel(const ClipPanelProps& props) {
    const EditorState& state = props.state;
    const core::Project& project = state.project.read();
    const double a = props.span.first, b = props.span.second;
    bool left_out = core::midpoint_in_ranges(project.removed, a, b);

    // The times drop fractions but the length keeps a decimal: 65 to 72.5 reads "1:05 – 1:12 · 7.5
    // s".
    std::string where = fmt::format("{} – {} · {} s", mss_text(a), mss_text(b), fixed(b - a, 1));
    if (left_out) where += " · left out of the video";
    // The selection is left alone, so the panel can offer the opposite action next.
    auto on_clip_remove_toggle = [state, a, b] {
        toggle_clip_removed(state, a, b);
        commit_edit(state);
    };
    auto on_clip_done = [selected = props.selected_clip] { selected.set(std::nullopt); };

    return el("div")(
        heading("Clip " + std::to_string(clip_number(project, props.span))), hint(std::move(where)),
        el("div").cls("buttons")(
            el("button").cls(left_out ? "primary" : "danger").attr("title", "⌫").on("click", on_clip_remove_toggle)(
                left_out ? "Put back" : "Remove"),
            el("button").on("click", [a] { actions::seek_preview(a); })("Go to start"),
            el("button").on("click", on_clip_done)("Done")),
        hint("S splits at the playhead. [ leaves out everything before it, ] everything after. Undo puts things back."));
}

}  // namespace vesperlark::editor::panels
