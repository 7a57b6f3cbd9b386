#include "app/editor/state.hpp"

#include <sys/stat.h>

#include <chrono>
#include <utility>

#include "app/store/project_lock.hpp"
#include "core/merge.hpp"

namespace vesperlark::editor {
namespace {

std::optional<uint64_t> inode_of(const std::filesystem::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_ino);
}

}  // namespace

EditorState EditorState::create(core::Project project, std::filesystem::path path) {
    auto time = shellworks::library::file_modified_time(path);
    auto inode = inode_of(path);
    // `project` was read before this time was taken: a write in between (an assistant's edit
    // as the take opens) would carry the time the checks compare with, and never be adopted.
    // So the file is read again after its time; when it is not what was given, no time is
    // kept and the first check reads it.
    if (auto now = core::Project::load(path); now && !(*now == project)) time.reset();
    return {
        .project = ui::Signal<core::Project>(project),
        .history = ui::Signal<core::History>(),
        .pending = ui::Signal<std::optional<core::Project>>(std::nullopt),
        .path = ui::Signal<std::filesystem::path>(std::move(path)),
        .notice = ui::Signal<std::optional<std::string>>(std::nullopt),
        .modified = ui::Signal<std::optional<FileTime>>(time),
        .on_disk = ui::Signal<core::Project>(project),
        .inode = ui::Signal<std::optional<uint64_t>>(inode),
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

namespace {

// "the a", "the a and the b", "the a, the b and the c".
std::string listed(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? " and " : ", ";
        out += names[i];
    }
    return out;
}

void tell_replaced(const EditorState& state, const std::vector<std::string>& replaced) {
    if (replaced.empty()) return;
    state.notice.set("Your edit replaced the assistant's change to " + listed(replaced) + ".");
}

// Carries the editor onto `theirs`, a project.json another writer made from the one this
// editor last read or wrote: the window's unsaved change is made on it (its value standing
// where both changed one thing), and the outside change is put into the gesture's snapshot and
// every undo and redo snapshot, so that stepping back takes back only the window's steps.
// Gives what of the outside change the window's value replaced.
std::vector<std::string> carry_onto(const EditorState& state, const core::Project& theirs) {
    const core::Project base = state.on_disk.peek();
    core::Merged live = core::merge_projects(base, state.project.peek(), theirs, core::Side::Ours);
    auto carry = [&](core::Project& snapshot) {
        snapshot = core::merge_projects(base, snapshot, theirs, core::Side::Theirs).project;
    };
    if (state.pending.peek()) state.pending.update([&](std::optional<core::Project>& p) { carry(*p); });
    const core::History& h = state.history.peek();
    if (!h.undo.empty() || !h.redo.empty())
        state.history.update([&](core::History& history) {
            for (core::Project& snapshot : history.undo) carry(snapshot);
            for (core::Project& snapshot : history.redo) carry(snapshot);
        });
    state.on_disk.set(theirs);
    if (!(live.project == state.project.peek())) state.project.set(std::move(live.project));
    return std::move(live.replaced);
}

}  // namespace

void save_project(const EditorState& state) {
    const std::filesystem::path& path = state.path.peek();
    // From the read to the rename under the take's project lock: an assistant's edit lands
    // wholly before the read (and is kept) or after the rename (and keeps this one).
    std::vector<std::string> replaced;
    auto saved = [&]() -> base::Result<void> {
        // Without the lock the file's time may be another writer's whose content isn't read:
        // the recorded time then stays, and the periodic check reads what is there.
        store::ProjectLock lock = TRY(store::lock_project(path));
        // A file that can't be read (gone, broken) has nothing to keep: it is written over.
        if (auto theirs = core::Project::load(path); theirs && !(*theirs == state.on_disk.peek()))
            replaced = carry_onto(state, *theirs);
        auto written = state.project.peek().save(path);
        if (written) state.on_disk.set(state.project.peek());
        // Read while no one else may write, so that a later outside write has another time
        // (or, within the same tick of the clock, another inode).
        state.modified.set(shellworks::library::file_modified_time(path));
        state.inode.set(inode_of(path));
        return written;
    }();
    tell_replaced(state, replaced);
    if (!saved) state.notice.set("Can't save the project: " + saved.error().message);
}

void reload_changed_project(const EditorState& state) {
    const std::filesystem::path& path = state.path.peek();
    // The time before the content: a write in between is read now and its time seen next.
    std::optional<FileTime> now = shellworks::library::file_modified_time(path);
    std::optional<uint64_t> inode = inode_of(path);
    if (now == state.modified.peek() && inode == state.inode.peek()) return;
    state.modified.set(now);
    state.inode.set(inode);
    auto loaded = core::Project::load(path);
    if (!loaded) return;  // a broken file is passed over until it is written again
    if (*loaded == state.on_disk.peek()) return;  // nothing new (a rewrite with the same content)
    tell_replaced(state, carry_onto(state, *loaded));
}

ui::Task project_tick(EditorState state) {
    for (;;) {
        co_await ui::sleep(std::chrono::milliseconds(2000));
        reload_changed_project(state);
    }
}

}  // namespace vesperlark::editor
