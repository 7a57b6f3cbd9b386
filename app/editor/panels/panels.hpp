#pragma once
// The inspector's panels: the selected item's panel (hidden area, zoom, clip, music piece) or
// the style panel, then the blanks and noise sections. Each is a component of the properties
// the editor screen mounts it with; none keeps state of its own, and every control is one edit
// of the project ended by one commit (a slider commits when it is let go).

#include <array>
#include <string_view>
#include <utility>

#include "app/editor/panel_props.hpp"
#include "core/project.hpp"
#include "core/zoom.hpp"
#include "ui/element.hpp"

namespace vesperlark::editor::panels {

ui::Element StylePanel(const StylePanelProps& props);
ui::Element NoisePanel(const NoisePanelProps& props);
ui::Element ZoomPanel(const ZoomPanelProps& props);
ui::Element MaskPanel(const MaskPanelProps& props);
ui::Element BlanksPanel(const BlanksPanelProps& props);
ui::Element MusicPanel(const MusicPanelProps& props);
ui::Element ClipPanel(const ClipPanelProps& props);

// The style panel's fixed choices.
struct AspectChoice {
    std::string_view text;
    core::Aspect aspect;
};
inline constexpr std::array<AspectChoice, 4> ASPECT_CHOICES{{{"Screen", core::Aspect::Source},
                                                             {"16:9", core::Aspect::Landscape16x9},
                                                             {"9:16", core::Aspect::Portrait9x16},
                                                             {"1:1", core::Aspect::Square}}};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> GRADIENT_SWATCHES{
    {{"#4f46e5", "#db2777"}, {"#0ea5e9", "#22c55e"}, {"#f59e0b", "#ef4444"}, {"#1e293b", "#475569"}}};
inline constexpr std::array<std::string_view, 2> SOLID_SWATCHES{"#f4f4f5", "#18181b"};

// The hidden-area panel's cover choices.
struct CoverChoice {
    core::Cover cover;
    std::string_view text;
};
inline constexpr std::array<CoverChoice, 2> COVER_CHOICES{{{core::Cover::Solid, "Solid box"}, {core::Cover::Blur, "Blur"}}};

// The take-wide handlers that the panels' controls call, for the tests as well.
void on_background_picture(const std::filesystem::path& folder, const EditorState& state,
                           const std::vector<std::string>& files);
void on_change_song(const std::filesystem::path& folder, const EditorState& state, size_t index,
                    const std::vector<std::string>& files);
void on_cut_pauses_toggle(const BlanksPanelProps& props, bool checked);

// The clip's number: one more than the position of the clip with exactly this span, else 1.
size_t clip_number(const core::Project& project, const ClipSpan& span);
// The blanks panel's summary of what blank cutting takes out.
std::string blanks_summary(const core::Project& project);
// The music panel's line about the piece: its song and how long it plays in the video.
std::string music_line(const core::Project& project, size_t index);

}  // namespace vesperlark::editor::panels
