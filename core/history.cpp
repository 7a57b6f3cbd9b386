/*
 * Keeps the undo and redo lists, whose newest snapshot sits at the back; undo and redo are one
 * step run in opposite directions.
 */
#include "core/history.hpp"

#include <utility>

namespace vesperlark::core {

void push(History& history, Project snapshot) {
    while (history.undo.size() >= History::limit) history.undo.erase(history.undo.begin());
    history.undo.push_back(std::move(snapshot));
    history.redo.clear();
}

namespace {

// Takes the newest snapshot of `from` and puts `current` on `to` in its place.
std::optional<Project> step(std::vector<Project>& from, std::vector<Project>& to, Project current) {
    // Tested before anything moves, so an empty `from` leaves both lists alone; a project the
    // caller moved into `current` is then gone with the parameter.
    if (from.empty()) return std::nullopt;
    Project snapshot = std::move(from.back());
    from.pop_back();
    to.push_back(std::move(current));
    return snapshot;
}

}  // namespace

std::optional<Project> undo(History& history, Project current) {
    return step(history.undo, history.redo, std::move(current));
}

std::optional<Project> redo(History& history, Project current) {
    return step(history.redo, history.undo, std::move(current));
}

}  // namespace vesperlark::core
