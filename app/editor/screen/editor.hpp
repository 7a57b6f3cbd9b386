#pragma once
// The editor of one take. `Editor` is mounted with the take folder: it reads project.json and
// events.json once and shows why the project can't be opened, or mounts the editor screen
// `Loaded`, which owns the editor's state and signals, starts its tasks (the check for an
// outside change of project.json, the preview bridge, the preview feeds) and lays out the
// stage, the transport, the timeline, the notice line and the inspector.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/cursor.hpp"
#include "core/project.hpp"
#include "ui/element.hpp"

namespace vesperlark::editor {

struct EditorRootProps {
    std::filesystem::path folder;
    bool operator==(const EditorRootProps&) const = default;
};

ui::Element Editor(const EditorRootProps& props);

struct EditorProps {
    core::Project project;
    std::filesystem::path folder;
    std::shared_ptr<const core::EventLog> events;  // shared, never copied
    std::optional<std::string> recovered;          // the line saying the take was recovered on opening
};

// Equal when the folders are equal, the projects are equal field by field and the pointer
// events are equal sample by sample.
bool editor_props_eq(const EditorProps& a, const EditorProps& b);
inline bool operator==(const EditorProps& a, const EditorProps& b) { return editor_props_eq(a, b); }

ui::Element Loaded(const EditorProps& props);

// The editor's rules of the application's stylesheet.
std::string_view editor_stylesheet();

// The element that mounts the editor of a take folder.
inline ui::Element editor_of(std::filesystem::path folder) {
    return ui::component(Editor, EditorRootProps{std::move(folder)});
}

}  // namespace vesperlark::editor
