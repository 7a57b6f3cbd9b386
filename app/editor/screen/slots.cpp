/*
 * Turns each panel's props into an element for the editor screen. Seven functions mount a
 * component of the `panels` namespace; the transcript and export functions hand over to those
 * features' own builders. app/editor/slots.cpp defines the same functions with the same
 * signatures, so one program can link only one of the two.
 */
#include "app/editor/slots.hpp"

#include "app/editor/export/panel.hpp"
#include "app/editor/panels/panels.hpp"
#include "app/editor/transcript/panel.hpp"

namespace vesperlark::editor::slots {

ui::Element mask_panel(MaskPanelProps props) { return ui::component(panels::MaskPanel, std::move(props)); }
ui::Element zoom_panel(ZoomPanelProps props) { return ui::component(panels::ZoomPanel, std::move(props)); }
ui::Element clip_panel(ClipPanelProps props) { return ui::component(panels::ClipPanel, std::move(props)); }
ui::Element music_panel(MusicPanelProps props) { return ui::component(panels::MusicPanel, std::move(props)); }
ui::Element style_panel(StylePanelProps props) { return ui::component(panels::StylePanel, std::move(props)); }
ui::Element blanks_panel(BlanksPanelProps props) { return ui::component(panels::BlanksPanel, std::move(props)); }
ui::Element noise_panel(NoisePanelProps props) { return ui::component(panels::NoisePanel, std::move(props)); }
ui::Element transcript_panel(const std::filesystem::path& folder) { return transcript::transcript_panel_of(folder); }
// Only the folder and the state are taken out of the props, each moved because the props are this
// function's own copy.
ui::Element export_panel(ExportPanelProps props) {
    return export_panel::export_panel_of(std::move(props.folder), std::move(props.state));
}

}  // namespace vesperlark::editor::slots
