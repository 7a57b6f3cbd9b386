#pragma once
// The properties each inspector panel is mounted with. They belong to the editor's state, so the
// panels (`app/editor/panels`) and the screen that mounts them (`app/editor/screen`) both read
// them from below.

#include <filesystem>
#include <optional>
#include <string>

#include "app/editor/selection.hpp"
#include "app/editor/sound_analysis.hpp"
#include "app/editor/state.hpp"
#include "ui/signal.hpp"

namespace vesperlark::editor::panels {

struct MaskPanelProps {
    EditorState state;
    ui::Signal<std::optional<size_t>> selected_mask;
    size_t index = 0;
    bool operator==(const MaskPanelProps&) const = default;
};

struct ZoomPanelProps {
    EditorState state;
    ui::Signal<std::optional<size_t>> selected_zoom;
    size_t index = 0;
    bool operator==(const ZoomPanelProps&) const = default;
};

struct ClipPanelProps {
    EditorState state;
    ui::Signal<std::optional<ClipSpan>> selected_clip;
    ClipSpan span;
    bool operator==(const ClipPanelProps&) const = default;
};

struct MusicPanelProps {
    EditorState state;
    std::filesystem::path folder;
    ui::Signal<std::optional<size_t>> selected_music;
    ui::Signal<SoundAnalysis> sound_analysis;
    size_t index = 0;
    bool operator==(const MusicPanelProps&) const = default;
};

struct StylePanelProps {
    std::filesystem::path folder;
    std::optional<std::string> picture_url;
    EditorState state;
    bool operator==(const StylePanelProps&) const = default;
};

struct BlanksPanelProps {
    EditorState state;
    std::filesystem::path folder;
    ui::Signal<SoundAnalysis> sound_analysis;
    bool operator==(const BlanksPanelProps&) const = default;
};

struct NoisePanelProps {
    EditorState state;
    ui::Signal<SoundAnalysis> sound_analysis;
    bool operator==(const NoisePanelProps&) const = default;
};

// Which panel heads the inspector: the first live selection of hidden area, zoom, clip and
// music, else the style panel.
enum class FirstPanel { Mask, Zoom, Clip, Music, Style };
constexpr FirstPanel first_panel_for(bool mask, bool zoom, bool clip, bool music) {
    if (mask) return FirstPanel::Mask;
    if (zoom) return FirstPanel::Zoom;
    if (clip) return FirstPanel::Clip;
    if (music) return FirstPanel::Music;
    return FirstPanel::Style;
}

}  // namespace vesperlark::editor::panels
