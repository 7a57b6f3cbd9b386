/*
 * Draws the inspector's panel for one zoom, found by its index in the project, and turns its
 * sliders and buttons into edits of the shared editor state. It reads the project through its
 * signal, so a changed project draws it anew with fresh values. Sliders hand each value to an
 * operation on the state, while closing the panel only clears the selection.
 */
#include "app/editor/actions/bridge.hpp"
#include "app/editor/items.hpp"
#include "app/editor/panels/controls.hpp"
#include "app/editor/panels/panels.hpp"

namespace vesperlark::editor::panels {

using ui::el;
using ui::Element;

Element ZoomPanel(const ZoomPanelProps& props) {
    const EditorState& state = props.state;
    const core::Project& project = state.project.read();
    const size_t i = props.index;
    // The editor screen mounts the panel for an item that is there; a render that comes before
    // the screen's own after a removal shows nothing.
    if (i >= project.zooms.size()) return ui::empty();
    const core::Zoom& zoom = project.zooms[i];
    const double duration = project.duration;
    const double start = zoom.start, end = zoom.end;

    // Each of these two callbacks sends the other end as this render saw it, so they rely on a new
    // render after each change.
    auto on_zoom_start = ui::Callback<double>([=](double v) { set_zoom_piece_times(state, i, v, end, duration); });
    auto on_zoom_end = ui::Callback<double>([=](double v) { set_zoom_piece_times(state, i, start, v, duration); });
    auto on_zoom_scale = ui::Callback<double>([=](double v) { set_zoom_scale(state, i, v); });
    auto on_zoom_focus_x = ui::Callback<double>([=](double v) { set_zoom_x(state, i, v); });
    auto on_zoom_focus_y = ui::Callback<double>([=](double v) { set_zoom_y(state, i, v); });
    // The selection goes first: with two zooms, removing the first would otherwise leave index 0
    // selected and show the second. The commit then closes the removal as one edit.
    auto on_delete_zoom = [state, i, selected = props.selected_zoom] {
        selected.set(std::nullopt);
        remove_zoom(state, i);
        commit_edit(state);
    };
    auto on_zoom_done = [selected = props.selected_zoom] { selected.set(std::nullopt); };

    return el("div")(
        heading("Zoom " + std::to_string(i + 1)),
        el("div")(slider({"Start", seconds_text(start, 2), start, 0, duration, 0.05, on_zoom_start, state}),
                  slider({"End", seconds_text(end, 2), end, 0, duration, 0.05, on_zoom_end, state}),
                  slider({"Zoom", times_text(zoom.scale), static_cast<double>(zoom.scale), 1.1, 4, 0.1, on_zoom_scale,
                          state}),
                  slider({"Focus left–right", percent_text(zoom.x), static_cast<double>(zoom.x), 0, 1, 0.01,
                          on_zoom_focus_x, state}),
                  slider({"Focus top–bottom", percent_text(zoom.y), static_cast<double>(zoom.y), 0, 1, 0.01,
                          on_zoom_focus_y, state})),
        el("div").cls("buttons")(el("button").on("click", [start] { actions::seek_preview(start); })("Go to start"),
                                 el("button").cls("danger").on("click", on_delete_zoom)("Delete"),
                                 el("button").on("click", on_zoom_done)("Done")));
}

}  // namespace vesperlark::editor::panels
