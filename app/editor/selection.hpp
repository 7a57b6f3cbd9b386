#pragma once
// The editor screen's four selections: a zoom, a clip, a music item and a hidden area. A
// selection that names an item no longer there (an index past the end, a clip span that no
// clip has any more) counts as none; the signal keeps its value.

#include <cstddef>
#include <optional>
#include <span>

#include "core/project.hpp"
#include "ui/signal.hpp"

namespace vesperlark::editor {

using ClipSpan = core::Range;  // start and end, recording seconds

struct Selections {
    ui::Signal<std::optional<size_t>> selected_zoom;
    ui::Signal<std::optional<ClipSpan>> selected_clip;
    ui::Signal<std::optional<size_t>> selected_music;
    ui::Signal<std::optional<size_t>> selected_mask;

    bool operator==(const Selections&) const = default;
};

// The index when it names an item of a list of `count`.
inline std::optional<size_t> live_index(const std::optional<size_t>& selected, size_t count) {
    if (selected && *selected < count) return selected;
    return std::nullopt;
}

// The span when one of the clips has exactly that start and end.
inline std::optional<ClipSpan> live_clip(const std::optional<ClipSpan>& selected, std::span<const ClipSpan> clips) {
    if (!selected) return std::nullopt;
    for (const ClipSpan& c : clips)
        if (c.first == selected->first && c.second == selected->second) return selected;
    return std::nullopt;
}

}  // namespace vesperlark::editor
