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

}  // namespace vesperlark::editor::slots
