// The editor's state: gestures committed as one undo step and one write of project.json,
// undo and redo, failed saves, and the adoption of a project.json changed on disk.
#include <gtest/gtest.h>

#include "app/editor/tests/editor_test_support.hpp"
#include "app/editor/operations.hpp"
#include "app/editor/state.hpp"
#include "app/store/project_lock.hpp"
#include "ui/runtime.hpp"

namespace {

using namespace vesperlark;
using namespace vesperlark::editor;
using namespace editor_test;

// Gives each test a fresh take, the project it started from and an editor state on it. The
// trailing underscore keeps the fixture's name apart from the EditorState type it holds.
class EditorState_ : public ::testing::Test {
protected:
    // The original is read back from the file instead of being built here, so it equals what a
    // load gives and can be compared whole after an undo.
    void SetUp() override {
        take = make_take(dir.path, "A take");
        original = read_project(take.project_path());
        state = EditorState::create(original, take.project_path());
    }
    // Padding as the file has it, read anew at each call; the state's own value may be ahead of it
    // during a gesture.
    float file_padding() { return read_project(take.project_path()).style.padding; }

    TempDir dir{"state"};
    Take take;
    core::Project original;
    EditorState state;
};

// One action of a scripted gesture. The value counts for Padding alone and is ignored by the
// others.
struct Step {
    enum Kind { Padding, Commit, Undo, Redo } kind;
    double value = 0;
};

struct GestureCase {
    const char* name;
    std::vector<Step> steps;
    float padding;      // in memory afterwards
    size_t undo, redo;  // lengths of the lists
    int writes;         // of project.json
};

// Runs each script on a fresh state and checks memory, the two lists and the number of writes
// together, as a wrong count of writes can go with a right padding.
TEST_F(EditorState_, GesturesUndoAndRedoAsTheFileSeesThem) {
    std::vector<Step> drag;
    for (int i = 1; i <= 20; ++i) drag.push_back({Step::Padding, i / 100.0});
    // Takes both lists by value, so the drag can be the start of several cases without being
    // changed.
    auto with = [](std::vector<Step> a, std::vector<Step> b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The made take has padding 0.06, so a gesture returning to it leaves neither a step nor a
    // write. Undo and redo first commit an open gesture: undoing an unfinished 0.1 writes 0.1 and
    // then 0.06, two writes. In the last redo case that commit also empties the redo list, so the
    // writes are the commit, the undo and the commit of 0.3, three in all, and 0.3 stays.
    const std::vector<GestureCase> cases = {
        {"a drag of twenty values and its release", with(drag, {{Step::Commit}}), 0.2f, 1, 0, 1},
        {"the drag undone", with(drag, {{Step::Commit}, {Step::Undo}}), 0.06f, 0, 1, 2},
        {"a gesture that ends where it began", {{Step::Padding, 0.1}, {Step::Padding, 0.06}, {Step::Commit}}, 0.06f, 0, 0, 0},
        {"undo after an unfinished gesture", {{Step::Padding, 0.1}, {Step::Undo}}, 0.06f, 0, 1, 2},
        {"a new edit after undo empties redo",
         {{Step::Padding, 0.1}, {Step::Commit}, {Step::Undo}, {Step::Padding, 0.2}, {Step::Commit}, {Step::Redo}},
         0.2f, 1, 0, 3},
        {"undo then redo",
         {{Step::Padding, 0.1}, {Step::Commit}, {Step::Padding, 0.2}, {Step::Commit}, {Step::Undo}, {Step::Redo}},
         0.2f, 2, 0, 4},
        {"undo and redo with nothing to do", {{Step::Undo}, {Step::Redo}}, 0.06f, 0, 0, 0},
        {"redo right after an unfinished change finds nothing",
         {{Step::Padding, 0.1}, {Step::Commit}, {Step::Undo}, {Step::Padding, 0.3}, {Step::Redo}}, 0.3f, 1, 0, 3},
        {"a commit without a gesture", {{Step::Commit}, {Step::Commit}}, 0.06f, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the file back before the state and the counter are made, so that the state takes
        // the time of this file and the restoring write isn't counted.
        ASSERT_TRUE(original.save(take.project_path()).has_value());
        EditorState s = EditorState::create(original, take.project_path());
        WriteCounter counter(take.project_path());
        for (const Step& step : c.steps) {
            switch (step.kind) {
            case Step::Padding: set_style_padding(s, step.value); break;
            case Step::Commit: commit_edit(s); break;
            case Step::Undo: undo_edit(s); break;
            case Step::Redo: redo_edit(s); break;
            }
        }
        // Counted right after the steps, before the file is read again for the comparisons.
        int writes = counter.take();
        EXPECT_FLOAT_EQ(s.project.peek().style.padding, c.padding);
        EXPECT_EQ(s.history.peek().undo.size(), c.undo);
        EXPECT_EQ(s.history.peek().redo.size(), c.redo);
        EXPECT_EQ(writes, c.writes);
        // Each script ends with a commit, an undo or a redo, and each of these closes the gesture,
        // even when there is nothing to record.
        EXPECT_FALSE(s.pending.peek().has_value());
        if (c.writes > 0) {
            EXPECT_EQ(read_project(take.project_path()), s.project.peek());
        }
        // The state must know the time of its own last write. Otherwise the next check would take
        // that write for somebody else's.
        EXPECT_EQ(s.modified.peek(), shellworks::library::file_modified_time(take.project_path()));
        EXPECT_FALSE(s.notice.peek().has_value());
    }
}

TEST_F(EditorState_, ADragKeepsOneSnapshotFromBeforeItsFirstStep) {
    for (int i = 1; i <= 20; ++i) {
        set_style_radius(state, i / 200.0);
        ASSERT_TRUE(state.pending.peek().has_value());
        // The snapshot is taken at the first step and not renewed by later ones; renewed, an undo
        // would go back by one tiny move instead of the whole drag.
        EXPECT_EQ(*state.pending.peek(), original);
    }
    EXPECT_FLOAT_EQ(file_padding(), 0.06f) << "nothing is written during the drag";
    commit_edit(state);
    ASSERT_EQ(state.history.peek().undo.size(), 1u);
    EXPECT_EQ(state.history.peek().undo.back(), original);
    undo_edit(state);
    EXPECT_EQ(read_project(take.project_path()), original);
}

TEST_F(EditorState_, ACheckboxClickedTwiceIsTwoStepsBackToTheStart) {
    set_style_shadow(state, false);
    commit_edit(state);
    set_style_shadow(state, true);
    commit_edit(state);
    // The project is equal to the original again, but each commit is compared with the snapshot of
    // its own gesture, so both clicks stay in the list.
    EXPECT_EQ(state.history.peek().undo.size(), 2u);
    EXPECT_EQ(state.project.peek(), original);
    EXPECT_EQ(read_project(take.project_path()), original);
}

// The list holds 200 snapshots, each from before its step. The 201 steps would leave the original
// and 0.001 to 0.200; the original, being the oldest, is dropped, and 0.001 becomes the first.
TEST_F(EditorState_, TheTwoHundredAndFirstStepDropsTheOldest) {
    for (int i = 1; i <= 201; ++i) {
        set_style_padding(state, i / 1000.0);
        commit_edit(state);
    }
    EXPECT_EQ(state.history.peek().undo.size(), 200u);
    EXPECT_FLOAT_EQ(state.history.peek().undo.front().style.padding, 0.001f) << "the original is gone";
    int undone = 0;
    // Runs 50 times more than there are steps. Those extra calls must find nothing and change
    // nothing, so a step is counted only when the list gets shorter.
    for (int i = 0; i < 250; ++i) {
        size_t before = state.history.peek().undo.size();
        undo_edit(state);
        if (state.history.peek().undo.size() < before) ++undone;
    }
    EXPECT_EQ(undone, 200);
    // The way back ends at the oldest snapshot kept, not at the project as it was opened, and the
    // 200 steps wait in the redo list.
    EXPECT_FLOAT_EQ(state.project.peek().style.padding, 0.001f);
    EXPECT_EQ(state.history.peek().redo.size(), 200u);
    EXPECT_FLOAT_EQ(file_padding(), 0.001f);
}

TEST_F(EditorState_, ASaveIntoARemovedFolderTellsTheSystemsReasonAndKeepsTheChange) {
    fs::remove_all(take.folder);
    // Kept to compare afterwards: a save that fails must not move the time the state knows.
    const auto seen = state.modified.peek();
    set_style_padding(state, 0.2);
    commit_edit(state);
    ASSERT_TRUE(state.notice.peek().has_value());
    EXPECT_TRUE(state.notice.peek()->starts_with("Can't save the project: ")) << *state.notice.peek();
    // Longer than the fixed opening, so some reason follows it. The system's wording itself isn't
    // pinned.
    EXPECT_GT(state.notice.peek()->size(), std::string("Can't save the project: ").size());
    EXPECT_FLOAT_EQ(state.project.peek().style.padding, 0.2f);
    // The step is recorded though the write failed, so the change can still be undone in the
    // window.
    EXPECT_EQ(state.history.peek().undo.size(), 1u);
    EXPECT_EQ(state.modified.peek(), seen) << "no time is taken without the lock";
}

TEST_F(EditorState_, ACommitWhileAnotherWriterHoldsTheTakeTellsSoAndWritesNothing) {
    // The bytes of the file, not the parsed project: a rewrite with the same content would differ
    // in neither, but a partial one would show here.
    std::string before = base::read_file(take.project_path()).value();
    {
        // An assistant's edit of the same take, holding the lock all along.
        auto held = store::lock_project(take.project_path());
        // The lock lives as long as held does, to the end of this block. The commit inside it
        // waits out its limit of 5 s, so this test is slow by design.
        ASSERT_TRUE(held.has_value()) << held.error().message;
        set_style_padding(state, 0.2);
        commit_edit(state);
        EXPECT_EQ(state.notice.peek(),
                  "Can't save the project: another edit of this take held project.json for more than 5 s");
        EXPECT_EQ(base::read_file(take.project_path()).value(), before);
        EXPECT_FLOAT_EQ(state.project.peek().style.padding, 0.2f) << "the change stays on screen";
    }
    // The next save, once the other writer is done, writes it.
    set_style_radius(state, 0.05);
    // A save writes the whole project, so committing the radius also brings the padding that could
    // not be written before.
    commit_edit(state);
    EXPECT_FLOAT_EQ(file_padding(), 0.2f);
}

// ---- The reload of project.json changed on disk

TEST_F(EditorState_, AnOutsideChangeIsAdoptedAndUndoTakesBackOnlyTheWindowsStep) {
    // The window's own step comes first and is saved, so the outside project read next contains it
    // and differs by the zoom alone.
    set_background_color(state, "#18181b");
    commit_edit(state);
    core::Project outside = read_project(take.project_path());
    outside.zooms = {{.start = 2, .end = 4, .scale = 2, .x = 0.3f, .y = 0.3f}};
    write_from_outside(take.project_path(), outside.to_json());
    // The check finds a changed file with no gesture open, so the project is taken over as it is.
    reload_changed_project(state);
    EXPECT_EQ(state.project.peek(), outside);
    EXPECT_EQ(state.history.peek().undo.size(), 1u) << "adopting is no step of the window's";
    EXPECT_EQ(read_project(take.project_path()), outside) << "adopting saves nothing";
    undo_edit(state);
    // Undo doesn't put the old snapshot back whole, which would lose the zoom. It takes back the
    // background and leaves what came from outside.
    core::Project expected = original;
    expected.zooms = outside.zooms;
    EXPECT_EQ(state.project.peek(), expected);
    EXPECT_EQ(read_project(take.project_path()), expected) << "the background is back, the zoom stays";
    redo_edit(state);
    EXPECT_EQ(read_project(take.project_path()), outside);
    EXPECT_FALSE(state.notice.peek().has_value());
}

TEST_F(EditorState_, UndoBeforeTheOutsideChangeIsSeenKeepsItToo) {
    set_style_padding(state, 0.2);
    commit_edit(state);
    core::Project outside = read_project(take.project_path());
    outside.speed = 2;
    write_from_outside(take.project_path(), outside.to_json());
    undo_edit(state);  // no periodic check in between: the save finds the change under the lock
    // The padding returns to the original's while the speed stays at the outside 2. Redo then sets
    // the padding on top of that, which is the outside project again.
    core::Project expected = original;
    expected.speed = 2;
    EXPECT_EQ(read_project(take.project_path()), expected);
    EXPECT_EQ(state.project.peek(), expected);
    redo_edit(state);
    EXPECT_EQ(read_project(take.project_path()), outside);
}

// A change of the file's time alone is no reason to adopt. Content that is the window's own,
// equal, unreadable or gone must leave project, history and notice as they were.
TEST_F(EditorState_, WhatTheReloadLeavesAlone) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        size_t undo_after;  // of the history after the check
    };
    const std::vector<Case> cases = {
        {"our own save",
         [&] {
             set_style_padding(state, 0.1);
             commit_edit(state);
         },
         1},
        {"a rewrite with the same content", [&] { write_from_outside(take.project_path(), state.project.peek().to_json()); }, 0},
        {"invalid JSON", [&] { write_from_outside(take.project_path(), "{ not json"); }, 0},
        {"a field missing", [&] { write_from_outside(take.project_path(), R"({"duration": 1.0})"); }, 0},
        {"a removed file", [&] { fs::remove(take.project_path()); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Restored for each case, since the broken and removed files of one would spoil the next.
        ASSERT_TRUE(original.save(take.project_path()).has_value());
        state = EditorState::create(original, take.project_path());
        c.arrange();
        // Taken after arrange, because the first case changes the project itself by an edit.
        core::Project before = state.project.peek();
        reload_changed_project(state);
        EXPECT_EQ(state.project.peek(), before);
        EXPECT_EQ(state.history.peek().undo.size(), c.undo_after);
        EXPECT_FALSE(state.notice.peek().has_value());
        if (!state.pending.peek()) {
            // The time is taken over even where the content was refused.
            EXPECT_EQ(state.modified.peek(), shellworks::library::file_modified_time(take.project_path()));
        }
    }
}

// A file that can't be read has nothing to merge, so the next commit simply writes the window's
// project over it.
TEST_F(EditorState_, ABrokenFileIsPassedOverAndTheNextCommitWritesValidJson) {
    write_from_outside(take.project_path(), "{ broken");
    reload_changed_project(state);
    EXPECT_EQ(state.project.peek(), original);
    set_style_padding(state, 0.12);
    commit_edit(state);
    EXPECT_FLOAT_EQ(file_padding(), 0.12f);
}

TEST_F(EditorState_, AGestureThatEndsWithoutAChangeLetsTheNextCheckAdoptTheOutsideChange) {
    set_style_padding(state, 0.2);
    core::Project outside = original;
    outside.speed = 1.5;
    write_from_outside(take.project_path(), outside.to_json());
    // Back to the value the gesture began with, so the commit has nothing to write and the outside
    // change on disk isn't touched. The check after it then adopts that change whole.
    set_style_padding(state, 0.06);
    commit_edit(state);
    reload_changed_project(state);
    EXPECT_EQ(state.project.peek(), outside);
}

TEST_F(EditorState_, ACommitAfterAnOutsideChangeKeepsBoth) {
    set_style_padding(state, 0.2);
    core::Project outside = original;
    outside.speed = 1.5;
    outside.masks.push_back({.start = 1, .end = 2, .x = 0.1f, .y = 0.1f, .w = 0.2f, .h = 0.2f});
    write_from_outside(take.project_path(), outside.to_json());
    // The gesture began before the outside write. The commit must carry over the padding alone
    // onto what the file now holds, keeping the speed and the hidden area.
    commit_edit(state);
    core::Project expected = outside;
    expected.style.padding = 0.2f;
    EXPECT_EQ(read_project(take.project_path()), expected);
    EXPECT_EQ(state.project.peek(), expected);
    EXPECT_FALSE(state.notice.peek().has_value());
    reload_changed_project(state);
    EXPECT_EQ(state.project.peek(), expected) << "its own write is not taken for another";
    // The step's snapshot has to include the outside change. One from the start of the gesture
    // would take the speed and the area away too.
    undo_edit(state);
    EXPECT_EQ(read_project(take.project_path()), outside) << "undo takes back the padding only";
}

// The take is opened from a project read a moment before the editor takes the file's time: an
// assistant's edit that lands in that moment is still shown by the next check.
TEST_F(EditorState_, AnOutsideWriteBetweenTheReadAndTheOpeningIsAdopted) {
    core::Project outside = original;
    outside.style.padding = 0.3f;
    outside.speed = 2;
    // The file is already newer than the project handed to create. The time taken at opening is
    // that of the outside write, so the times agree though the contents don't.
    write_from_outside(take.project_path(), outside.to_json());
    EditorState opened = EditorState::create(original, take.project_path());
    // Opening shows the project it was given; the outside change arrives with the check, not
    // before.
    EXPECT_EQ(opened.project.peek(), original);
    reload_changed_project(opened);
    EXPECT_EQ(opened.project.peek(), outside);
    EXPECT_TRUE(opened.history.peek().undo.empty()) << "an outside change is no step of the window's";
}

TEST_F(EditorState_, AnOutsideWriteInTheSameTickAsTheWindowsOwnIsStillAdopted) {
    set_style_padding(state, 0.2);
    commit_edit(state);
    // The time of the window's own save, to be put on the outside write below.
    const auto own_time = fs::last_write_time(take.project_path());
    core::Project outside = read_project(take.project_path());
    outside.speed = 2;
    ASSERT_TRUE(base::write_file_atomic(take.project_path(), outside.to_json()).has_value());
    fs::last_write_time(take.project_path(), own_time);  // a coarse clock gives both one time
    // Makes sure the case is set up: by time alone nothing has changed, so the reload must notice
    // the difference in the content.
    ASSERT_EQ(state.modified.peek(), shellworks::library::file_modified_time(take.project_path()));
    reload_changed_project(state);
    EXPECT_EQ(state.project.peek(), outside);
}

// The window's 0.2 and the outside 0.1 meet in the padding, where the window's value stands. The
// radius was changed outside alone and is kept, so the notice names the padding only.
TEST_F(EditorState_, WhereBothChangedOneThingTheWindowsValueStandsAndTheNoticeSaysSo) {
    set_style_padding(state, 0.2);
    core::Project outside = original;
    outside.style.padding = 0.1f;
    outside.style.radius = 0.05f;
    write_from_outside(take.project_path(), outside.to_json());
    commit_edit(state);
    core::Project expected = outside;
    expected.style.padding = 0.2f;
    EXPECT_EQ(read_project(take.project_path()), expected);
    EXPECT_EQ(state.notice.peek(), "Your edit replaced the assistant's change to the padding.");
}

TEST_F(EditorState_, AnOutsideChangeDuringAGestureIsAdoptedAndTheGestureGoesOn) {
    set_style_radius(state, 0.02);  // a drag under way
    core::Project outside = original;
    outside.speed = 2;
    outside.masks.push_back({.start = 1, .end = 2, .x = 0.1f, .y = 0.1f, .w = 0.2f, .h = 0.2f});
    write_from_outside(take.project_path(), outside.to_json());
    // Adopting in the middle of a drag changes both the project and the snapshot. The drag's
    // radius is put on top of the project, while the snapshot becomes the outside project itself.
    reload_changed_project(state);
    EXPECT_EQ(state.project.peek().speed, 2) << "adopted during the gesture";
    EXPECT_EQ(state.project.peek().masks, outside.masks);
    EXPECT_FLOAT_EQ(state.project.peek().style.radius, 0.02f) << "the drag's value stays";
    ASSERT_TRUE(state.pending.peek().has_value());
    EXPECT_EQ(*state.pending.peek(), outside) << "the gesture's snapshot holds the outside change";
    set_style_radius(state, 0.03);
    commit_edit(state);
    core::Project expected = outside;
    expected.style.radius = 0.03f;
    EXPECT_EQ(read_project(take.project_path()), expected);
    ASSERT_EQ(state.history.peek().undo.size(), 1u) << "the drag is one step";
    // As the snapshot took in the outside change, one undo takes back the radius and leaves speed
    // and hidden area in place.
    undo_edit(state);
    EXPECT_EQ(read_project(take.project_path()), outside);
    EXPECT_FALSE(state.notice.peek().has_value());
}

// The periodic check as the editor screen runs it: a task of a mounted component.
EditorState* ticking = nullptr;
// The component takes no arguments, so the state it checks comes through the pointer above, which
// has to be set before the page is mounted.
ui::Element Ticking() {
    ui::use_task([] { return project_tick(*ticking); });
    return ui::el("div");
}

TEST_F(EditorState_, ThePeriodicCheckAdoptsAnOutsideChangeWithinAboutTwoSeconds) {
    ticking = &state;
    ui::Headless page(ui::component(Ticking));
    page.settle();
    core::Project outside = original;
    outside.duck = 0.4f;
    write_from_outside(take.project_path(), outside.to_json());
    // Waits up to 8 s for a check that comes about every two, to leave room for a slow machine; it
    // ends as soon as the project has been adopted.
    EXPECT_TRUE(run_until(page, [&] { return state.project.peek() == outside; }, std::chrono::seconds(8)));
    ticking = nullptr;
}

}  // namespace
