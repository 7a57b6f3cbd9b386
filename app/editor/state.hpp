#pragma once
// The editor's state while a take is open: the edited project and its undo history in
// signals, the gesture contract every change keeps (a snapshot at its first change, one
// commit at its end that pushes one undo step and writes project.json), undo and redo, and
// the periodic adoption of a project.json that another process changed on disk.
//
// Another process (an assistant's tools) edits the same file. Every save reads the file under
// the take's lock and, when it changed since this editor last read or wrote it, makes the
// window's change on the newer project (core/merge), so neither side's edit is lost. An
// outside change is adopted the same way, during a gesture too, and the undo history is
// carried onto it, so that undo takes back only the window's own steps.
//
// Everything here runs on the UI thread; nothing reports an error to its caller: a failed
// save becomes the editor's notice.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/cursor.hpp"
#include "core/history.hpp"
#include "core/project.hpp"
#include "shellworks/library/store.hpp"
#include "ui/signal.hpp"
#include "ui/task.hpp"

namespace vesperlark::editor {

using FileTime = shellworks::library::TimePoint;

// Signal handles: copies share the same values.
struct EditorState {
    ui::Signal<core::Project> project;
    ui::Signal<core::History> history;
    ui::Signal<std::optional<core::Project>> pending;  // the project as the gesture under way found it
    ui::Signal<std::filesystem::path> path;            // the take's project.json
    ui::Signal<std::optional<std::string>> notice;     // the last refusal or error; never cleared
    ui::Signal<std::optional<FileTime>> modified;      // project.json's time as this editor last saw it
    ui::Signal<core::Project> on_disk;                 // what this editor last read from or wrote to project.json
    // project.json's inode as last seen: every write replaces the file, so another writer's
    // write within the same tick of the file system's clock is still told apart.
    ui::Signal<std::optional<uint64_t>> inode;

    // The state of a freshly opened take: empty history, no gesture, no notice, and the file's
    // current time, or none when the file is no longer the project given (the first check then
    // reads it).
    static EditorState create(core::Project project, std::filesystem::path path);

    bool operator==(const EditorState&) const = default;
};

// The first step of every edit: keeps a snapshot unless a gesture is already under way.
void begin_edit(const EditorState& state);

// One edit: begin_edit, then one write of the project in which `change` changes it in place.
template <class F>
void edit_project(const EditorState& state, F&& change) {
    begin_edit(state);
    state.project.update(std::forward<F>(change));
}

// Ends the gesture: one undo step and project.json written, unless nothing changed.
void commit_edit(const EditorState& state);
void undo_edit(const EditorState& state);
void redo_edit(const EditorState& state);
// Writes the project under the take's project lock, on the file as it is then: another
// writer's change since this editor's last read or write is kept, and where both changed the
// same thing the window's value stands and the notice names it. A failure, a lock not taken
// in time included, becomes the notice. The file's time is taken under the lock.
void save_project(const EditorState& state);
// Adopts project.json when another process changed it, also during a gesture (which goes on
// on the adopted project).
void reload_changed_project(const EditorState& state);
// Every 2 s, for as long as its owner lives: reload_changed_project.
ui::Task project_tick(EditorState state);

// Field-by-field equality of two projects; a number that is not a number equals nothing.
inline bool project_eq(const core::Project& a, const core::Project& b) { return a == b; }

}  // namespace vesperlark::editor
