#include "app/editor/slots.hpp"

namespace vesperlark::editor::slots {

ui::Element mask_panel(MaskPanelProps) { return ui::empty(); }
ui::Element zoom_panel(ZoomPanelProps) { return ui::empty(); }
ui::Element clip_panel(ClipPanelProps) { return ui::empty(); }
ui::Element music_panel(MusicPanelProps) { return ui::empty(); }
ui::Element style_panel(StylePanelProps) { return ui::empty(); }
ui::Element blanks_panel(BlanksPanelProps) { return ui::empty(); }
ui::Element noise_panel(NoisePanelProps) { return ui::empty(); }
ui::Element transcript_panel(const std::filesystem::path&) { return ui::empty(); }
ui::Element export_panel(ExportPanelProps) { return ui::empty(); }

ui::Element music_picker(MusicPickerProps props) {
    std::string accept;
    for (const std::string& extension : props.extensions) accept += (accept.empty() ? "." : ",.") + extension;
    auto on_pick = props.on_pick;
    auto on_cancel = props.on_cancel;
    return ui::el("div").cls("modal-backdrop")(
        ui::el("div").cls("modal music-picker")(
            ui::el("div").cls("modal-head")(ui::el("h2")(props.title)),
            ui::el("label").cls("button")(
                "Choose a song…",
                ui::el("input").attr("type", "file").attr("hidden", true).attr("accept", accept).on(
                    "change", [on_pick](const ui::Event& e) { on_pick(e.files); })),
            ui::el("button").on("click", [on_cancel] { on_cancel(); })("Cancel")));
}

}  // namespace vesperlark::editor::slots
