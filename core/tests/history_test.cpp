/*
 * Checks the undo and redo lists of project snapshots. push stores the state before a change and
 * empties redo; undo and redo hand back a snapshot and move the current project to the other list.
 * The caller must therefore put the returned project in place of its current one, as the loops
 * here do. Both lists keep their newest entry at the back.
 */
#include <gtest/gtest.h>

#include "core/history.hpp"

using namespace vesperlark::core;

namespace {

// Projects told apart by their duration.
Project numbered(int n) { return Project::create(n, 1920, 1080, {}); }

std::vector<int> numbers(const std::vector<Project>& list) {
    std::vector<int> out;
    for (const Project& p : list) out.push_back(static_cast<int>(p.duration));
    return out;
}

}  // namespace

// The 201st push drops snapshot 1 from the front, leaving 2 to 201.
TEST(History, PushKeepsTheNewest200) {
    History h;
    for (int i = 1; i <= 201; ++i) push(h, numbered(i));
    ASSERT_EQ(h.undo.size(), 200u);
    EXPECT_EQ(h.undo.front().duration, 2);
    EXPECT_EQ(h.undo.back().duration, 201);
    std::vector<int> expected;
    for (int i = 2; i <= 201; ++i) expected.push_back(i);
    EXPECT_EQ(numbers(h.undo), expected);
    EXPECT_TRUE(h.redo.empty());
}

TEST(History, Steps) {
    struct Case {
        const char* what;
        int pushes;                 // snapshots 1..pushes, current is pushes + 1
        std::vector<char> steps;    // 'u' undo, 'r' redo, 'p' push of a new snapshot
        std::vector<int> undo;
        std::vector<int> redo;
        int current;
    };
    // Two undos from current 4 with undo {1, 2, 3}: the first returns 3 and puts 4 on redo, the
    // second returns 2 and puts 3 there, leaving undo {1} and redo {4, 3}. A push then adds 2 to
    // undo and clears redo.
    const Case cases[] = {
        {"undo on an empty history", 0, {'u'}, {}, {}, 1},
        {"redo with nothing undone", 3, {'r'}, {1, 2, 3}, {}, 4},
        {"undo then redo", 3, {'u', 'r'}, {1, 2, 3}, {}, 4},
        {"two undos", 3, {'u', 'u'}, {1}, {4, 3}, 2},
        {"a push after undos empties redo", 3, {'u', 'u', 'p'}, {1, 2}, {}, 100},
        {"undo past the start stops", 2, {'u', 'u', 'u'}, {}, {3, 2}, 1},
    };
    for (const Case& c : cases) {
        History h;
        for (int i = 1; i <= c.pushes; ++i) push(h, numbered(i));
        Project current = numbered(c.pushes + 1);
        for (char s : c.steps) {
            if (s == 'p') {
                push(h, current);
                current = numbered(100);
                continue;
            }
            auto back = s == 'u' ? undo(h, current) : redo(h, current);
            // An empty result means there was nothing to step to, so the current project stays.
            if (back) current = std::move(*back);
        }
        EXPECT_EQ(numbers(h.undo), c.undo) << c.what;
        EXPECT_EQ(numbers(h.redo), c.redo) << c.what;
        EXPECT_EQ(current.duration, c.current) << c.what;
    }
}

TEST(History, FullListRoundTrip) {
    History h;
    for (int i = 1; i <= 200; ++i) push(h, numbered(i));
    Project current = numbered(500);
    current.zooms = {{1, 2, 2, 0.5f, 0.5f}};
    const Project before = current;
    // Returns 200, 199 and 198 in turn, while 500 goes to redo first and so comes back last.
    for (int i = 0; i < 3; ++i) current = *undo(h, current);
    EXPECT_EQ(h.undo.size(), 197u);
    EXPECT_EQ(h.redo.size(), 3u);
    EXPECT_EQ(current.duration, 198);
    for (int i = 0; i < 3; ++i) current = *redo(h, current);
    // Redo refills the list to exactly its limit, so no old snapshot is lost on the way.
    EXPECT_EQ(h.undo.size(), 200u);
    EXPECT_EQ(h.redo.size(), 0u);
    EXPECT_EQ(current, before);
    // Nothing to redo: none, and the lists stay.
    EXPECT_FALSE(redo(h, current).has_value());
    EXPECT_EQ(h.undo.size(), 200u);
}

// The snapshots are independent copies: changing the current project leaves them alone.
TEST(History, SnapshotsAreCopies) {
    History h;
    Project p = numbered(1);
    p.music = {{"music-a.mp3", "A", 0, 5, 0, 1, 0}};
    push(h, p);
    p.music[0].name = "B";
    EXPECT_EQ(h.undo.back().music[0].name, "A");
    auto back = undo(h, p);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->music[0].name, "A");
    // undo stored the project as it was at the call, with the later rename.
    EXPECT_EQ(h.redo.back().music[0].name, "B");
}
