#pragma once
// The editor's undo history: whole project snapshots, not a log of operations. `undo` holds
// the states to go back to (oldest first, the last is the state before the most recent step),
// `redo` the states undone and not yet redone (the last is the next to redo). Only push brings
// a snapshot in, keeps at most 200 and empties `redo`; undo and redo move one snapshot across
// and put the caller's current project on the other list, so both lists together never hold
// more than 200.
//
// The three operations are free functions because the record's two lists carry the names
// `undo` and `redo` themselves.

#include <cstddef>
#include <optional>
#include <vector>

#include "core/project.hpp"

namespace vesperlark::core {

struct History {
    static constexpr size_t limit = 200;

    std::vector<Project> undo;
    std::vector<Project> redo;
};

// Appends the snapshot, first dropping the oldest when `undo` is full, and empties `redo`.
void push(History& history, Project snapshot);
// The snapshot to restore, with `current` kept for redo; none (and nothing changed) when
// there is nothing to undo.
std::optional<Project> undo(History& history, Project current);
// The mirror image of undo.
std::optional<Project> redo(History& history, Project current);

}  // namespace vesperlark::core
