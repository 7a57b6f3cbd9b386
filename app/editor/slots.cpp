/*
 * Fills the same slots as app/editor/screen/slots.cpp, but seven of them drop their props and give
 * an empty element; only the transcript and the export are really mounted. Link this one where the
 * screen is wanted without the `panels` components.
 */
#include "app/editor/slots.hpp"

#include "app/editor/export/panel.hpp"
#include "app/editor/transcript/panel.hpp"

namespace vesperlark::editor::slots {

ui::Element mask_panel(MaskPanelProps) { return ui::empty(); }
ui::Element zoom_panel(ZoomPanelProps) { return ui::empty(); }
ui::Element clip_panel(ClipPanelProps) { return ui::empty(); }
ui::Element music_panel(MusicPanelProps) { return ui::empty(); }
ui::Element style_panel(StylePanelProps) { return ui::empty(); }
ui::Element blanks_panel(BlanksPanelProps) { return ui::empty(); }
ui::Element noise_panel(NoisePanelProps) { return ui::empty(); }
ui::Element transcript_panel(const std::filesystem::path& folder) { return transcript::transcript_panel_of(folder); }
ui::Element export_panel(ExportPanelProps props) {
    return export_panel::export_panel_of(std::move(props.folder), std::move(props.state));
}

}  // namespace vesperlark::editor::slots
