#include "app/editor/state.hpp"

#include <chrono>
#include <utility>

#include "app/store/project_lock.hpp"

namespace vesperlark::editor {

EditorState EditorState::create(core::Project project, std::filesystem::path path) {
    auto time = shellworks::library::file_modified_time(path);
    return {
        .project = ui::Signal<core::Project>(std::move(project)),
        .history = ui::Signal<core::History>(),
        .pending = ui::Signal<std::optional<core::Project>>(std::nullopt),
        .path = ui::Signal<std::filesystem::path>(std::move(path)),
        .notice = ui::Signal<std::optional<std::string>>(std::nullopt),
        .modified = ui::Signal<std::optional<FileTime>>(time),
    };
}

void begin_edit(const EditorState& state) {
    if (state.pending.peek()) return;  // the gesture goes on
    state.pending.set(state.project.peek());
}

void commit_edit(const EditorState& state) {
    if (!state.pending.peek()) return;
    std::optional<core::Project> snapshot;
    state.pending.update([&](std::optional<core::Project>& p) { snapshot = std::exchange(p, std::nullopt); });
    if (project_eq(*snapshot, state.project.peek())) return;
    state.history.update([&](core::History& h) { core::push(h, std::move(*snapshot)); });
    save_project(state);
}

namespace {

// Undo and redo: one snapshot moved across, the current project kept on the other list.
void step_history(const EditorState& state, bool back) {
    commit_edit(state);
    const core::History& h = state.history.peek();
    if ((back ? h.undo : h.redo).empty()) return;
    std::optional<core::Project> restored;
    state.history.update([&](core::History& history) {
        restored = back ? core::undo(history, state.project.peek()) : core::redo(history, state.project.peek());
    });
    state.project.set(std::move(*restored));
    save_project(state);
}

}  // namespace

void undo_edit(const EditorState& state) { step_history(state, true); }
void redo_edit(const EditorState& state) { step_history(state, false); }

void save_project(const EditorState& state) {
    const std::filesystem::path& path = state.path.peek();
    // Under the take's project lock, so that the write can't land between an assistant's read
    // of project.json and its rename (whose edit would then replace this one on disk).
    auto saved = [&]() -> base::Result<void> {
        store::ProjectLock lock = TRY(store::lock_project(path));
        return state.project.peek().save(path);
    }();
    if (!saved) state.notice.set("Can't save the project: " + saved.error().message);
    state.modified.set(shellworks::library::file_modified_time(path));
}

void reload_changed_project(const EditorState& state) {
    if (state.pending.peek()) return;  // a gesture is under way
    const std::filesystem::path& path = state.path.peek();
    std::optional<FileTime> now = shellworks::library::file_modified_time(path);
    if (now == state.modified.peek()) return;
    state.modified.set(now);
    auto loaded = core::Project::load(path);
    if (!loaded) return;  // a broken file is passed over until it is written again
    if (project_eq(*loaded, state.project.peek())) return;
    state.history.update([&](core::History& h) { core::push(h, state.project.peek()); });
    state.project.set(std::move(*loaded));
}

ui::Task project_tick(EditorState state) {
    for (;;) {
        co_await ui::sleep(std::chrono::milliseconds(2000));
        reload_changed_project(state);
    }
}

}  // namespace vesperlark::editor
