/*
 * Builds the style controls from the project's current style and turns what the user does with
 * them into edits of that project. Buttons, swatches and check boxes call a setter and then
 * commit_edit, so a click is a finished step. Sliders only call the setter and are given the state
 * as well, because a drag is committed once, when it ends. A picture is copied into the take's
 * folder before the background refers to it.
 */
#include "app/editor/actions/bridge.hpp"
#include "app/editor/operations.hpp"
#include "app/editor/panels/controls.hpp"
#include "app/editor/panels/panels.hpp"
#include "app/store/take_files.hpp"
#include "ui/runtime.hpp"

namespace vesperlark::editor::panels {

using ui::el;
using ui::Element;

namespace {

constexpr std::string_view style_hint =
    "Click a zoom or a song on the timeline to edit it. Z adds a zoom at the playhead, H hides part of the screen from "
    "there, S splits there and [ or ] trims before or after it, M stops or starts the music there; Space plays; ←/→ "
    "step.";

// Wraps a setter for a slider, without a commit: every value of a drag passes through here, and
// committing each would turn one drag into many undo steps.
template <class Edit>
ui::Callback<double> live(const EditorState& state, Edit edit) {
    return ui::Callback<double>([state, edit](double v) { edit(state, v); });
}

Element swatches(const StylePanelProps& props, const core::Background& background) {
    const EditorState& state = props.state;
    std::vector<Element> row;
    for (auto [top, bottom] : GRADIENT_SWATCHES) {
        // Both colours must match as text and in this order, so the same pair swapped lights no
        // swatch.
        bool on = background.kind == core::Background::Kind::Gradient && background.first == top &&
                  background.second == bottom;
        row.push_back(el("button")
                          .cls(on ? "swatch on" : "swatch")
                          .style("background", "linear-gradient(to bottom, " + std::string(top) + ", " +
                                                   std::string(bottom) + ")")
                          .on("click", [state, top, bottom] {
                              set_background_gradient(state, std::string(top), std::string(bottom));
                              commit_edit(state);
                          }));
    }
    for (std::string_view colour : SOLID_SWATCHES) {
        bool on = background.kind == core::Background::Kind::Color && background.first == colour;
        row.push_back(el("button").cls(on ? "swatch on" : "swatch").style("background", std::string(colour)).on(
            "click", [state, colour] {
                set_background_color(state, std::string(colour));
                commit_edit(state);
            }));
    }
    bool picture = background.kind == core::Background::Kind::Image;
    Element label = el("label").attr("title", "A picture of your own (PNG or JPEG)");
    label.cls(picture ? "swatch picture on" : "swatch picture");
    // This branch also covers a picture without a picture_url: the square then shows a plain
    // colour, and the + is gone either way.
    if (picture) label.style("background", store::background_css(background, props.picture_url));
    else label.child(ui::text("+"));
    // The handler runs after this function has returned, so it keeps copies of the folder and the
    // state instead of the props reference.
    label.child(el("input").attr("type", "file").attr("accept", "image/png,image/jpeg").on(
        "change", [folder = props.folder, state](const ui::Event& e) { on_background_picture(folder, state, e.files); }));
    row.push_back(std::move(label));
    return el("div").cls("field")(el("span")("Background"), el("div").cls("swatches")(std::move(row)));
}

}  // namespace

void on_background_picture(const std::filesystem::path& folder, const EditorState& state,
                           const std::vector<std::string>& files) {
    // A cancelled chooser gives no files, and nothing changes.
    if (files.empty()) return;
    auto copied = store::copy_into_take(folder, files.front(), "background");
    // Returning before the setter leaves the project as it was, with no edit waiting for a commit.
    if (!copied) {
        state.notice.set("Can't use that picture: " + copied.error().message);
        return;
    }
    set_background_image(state, std::move(*copied));
    commit_edit(state);
}

Element StylePanel(const StylePanelProps& props) {
    const EditorState& state = props.state;
    const core::Style& style = state.project.read().style;

    std::vector<Choice> frames;
    for (const AspectChoice& c : ASPECT_CHOICES)
        frames.push_back({std::string(c.text), c.aspect == style.aspect, [state, aspect = c.aspect] {
                              set_style_aspect(state, aspect);
                              commit_edit(state);
                          }});

    // The returned handler copies edit and state, since it is called long after this function's
    // locals are gone.
    auto toggle = [&](void (*edit)(const EditorState&, bool)) {
        return [state, edit](bool on) {
            edit(state, on);
            commit_edit(state);
        };
    };

    // Slider ranges are in the project's own units: padding 0 to 0.2 reads as 0% to 20%. Corners
    // show one decimal because a step of 0.002 is only 0.2%, which whole percents would hide.
    return el("div")(
        heading("Style"), choice_row("Frame", std::move(frames)), swatches(props, style.background),
        el("div")(slider({"Padding", percent_text(style.padding), static_cast<double>(style.padding), 0, 0.2, 0.005,
                          live(state, set_style_padding), state}),
                  slider({"Corners", percent_text(style.radius, 1), static_cast<double>(style.radius), 0, 0.06, 0.002,
                          live(state, set_style_radius), state}),
                  slider({"Cursor size", times_text(style.cursor_scale), static_cast<double>(style.cursor_scale), 0.5,
                          3, 0.1, live(state, set_style_cursor_scale), state}),
                  slider({"Cursor smoothing", seconds_text(style.cursor_smoothing, 2), style.cursor_smoothing, 0, 0.3,
                          0.01, live(state, set_style_cursor_smoothing), state})),
        check_row("Shadow", style.shadow, false, toggle(set_style_shadow)),
        check_row("Ring on clicks", style.click_effect, false, toggle(set_style_click_effect)),
        check_row("Hide the cursor when it rests", style.hide_idle_cursor, false, toggle(set_style_hide_idle_cursor)),
        hint(std::string(style_hint)));
}

}  // namespace vesperlark::editor::panels
