/*
 * Draws the panel for one hidden area: how it is covered, when it starts and ends, and buttons to
 * go to it, delete it or close the panel. The callbacks find the area by its index in the
 * project's masks. Slider callbacks edit without committing, since the slider ends the gesture,
 * while the cover and delete buttons commit for themselves.
 */
#include "app/editor/actions/bridge.hpp"
#include "app/editor/items.hpp"
#include "app/editor/panels/controls.hpp"
#include "app/editor/panels/panels.hpp"

namespace vesperlark::editor::panels {

using ui::el;
using ui::Element;

Element MaskPanel(const MaskPanelProps& props) {
    const EditorState& state = props.state;
    const core::Project& project = state.project.read();
    const size_t i = props.index;
    // The editor screen mounts the panel for an item that is there; a render that comes before
    // the screen's own after a removal shows nothing.
    if (i >= project.masks.size()) return ui::empty();
    const core::Mask& mask = project.masks[i];
    const double duration = project.duration;
    // Copied out as plain numbers, because the callbacks below run after this render and shouldn't
    // depend on a reference into the project.
    const double start = mask.start, end = mask.end;

    std::vector<Choice> covers;
    for (const CoverChoice& c : COVER_CHOICES)
        covers.push_back({std::string(c.text), c.cover == mask.cover, [state, i, cover = c.cover] {
                              set_mask_cover(state, i, cover);
                              commit_edit(state);
                          }});
    // Each slider moves one end and passes the other as it was at this render.
    auto on_mask_start = ui::Callback<double>([=](double v) { set_mask_piece_times(state, i, v, end, duration); });
    auto on_mask_end = ui::Callback<double>([=](double v) { set_mask_piece_times(state, i, start, v, duration); });
    auto on_delete_mask = [state, i, selected = props.selected_mask] {
        // The selection goes first: it is an index, and once the mask is removed it would name the
        // following mask or none at all.
        selected.set(std::nullopt);
        remove_mask(state, i);
        commit_edit(state);
    };
    auto on_mask_done = [selected = props.selected_mask] { selected.set(std::nullopt); };

    // The index counts from 0 and the heading from 1, so mask 0 is "Hidden area 1".
    return el("div")(
        heading("Hidden area " + std::to_string(i + 1)), choice_row("Cover", std::move(covers)),
        el("div")(slider({"Start", seconds_text(start, 2), start, 0, duration, 0.05, on_mask_start, state}),
                  slider({"End", seconds_text(end, 2), end, 0, duration, 0.05, on_mask_end, state})),
        el("div").cls("buttons")(el("button").on("click", [start] { actions::seek_preview(start); })("Go to start"),
                                 el("button").cls("danger").attr("title", "⌫").on("click", on_delete_mask)("Delete"),
                                 el("button").on("click", on_mask_done)("Done")),
        hint("Drag it on the video to move it, or by a corner to resize it. It stays over the same part of the screen, "
             "so play it through to check that what it hides doesn't move out from under it."),
        hint("A solid box leaves nothing to recover; a blur can give away short text or numbers. Only the exported "
             "video is covered, not your recording in the take's folder, what you say, or the captions."));
}

}  // namespace vesperlark::editor::panels
