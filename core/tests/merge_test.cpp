// Two writers' changes of one project put together: each field changed on one side, on both,
// on neither; lists item by item.
#include <gtest/gtest.h>

#include <functional>

#include "core/merge.hpp"

using namespace vesperlark::core;

namespace {

using Change = std::function<void(Project&)>;

// The common ancestor of every case below. It holds two zooms, one mask, one song and a split at
// 20, so a change can edit, remove or add beside an item that both sides started from.
Project start() {
    Project p = Project::create(60, 1920, 1080, {});
    p.zooms = {{.start = 2, .end = 4, .scale = 2, .x = 0.5f, .y = 0.5f},
               {.start = 10, .end = 12, .scale = 1.5f, .x = 0.2f, .y = 0.2f}};
    p.masks = {{.start = 1, .end = 3, .x = 0.1f, .y = 0.1f, .w = 0.2f, .h = 0.2f}};
    p.music = {{.file = "music-a.mp3", .name = "A", .start = 0, .end = 20, .from = 0, .volume = 1, .fade = 1}};
    p.splits = {20};
    return p;
}

// A two-second mask whose place and size are fixed, so two masks from here are equal exactly when
// their starts are: mask_at(30) on both sides is the same item, mask_at(30) and mask_at(40) are
// two.
Mask mask_at(double start) { return {.start = start, .end = start + 2, .x = 0.5f, .y = 0.5f, .w = 0.1f, .h = 0.1f}; }

// Applies a change to a fresh start(). A null change leaves the copy as it was; the test before
// the call is needed because calling an empty std::function throws.
Project changed(const Change& change) {
    Project p = start();
    if (change) change(p);
    return p;
}

}  // namespace

// Each row builds both sides from the same start, merges them, and compares the result with the
// start after the expected change. The names in replaced are checked as well, so a clash that was
// settled silently fails just like a wrong value.
TEST(MergeProjects, FieldByField) {
    struct Case {
        const char* what;
        Change ours, theirs;
        Change expected;                    // applied to the start
        std::vector<std::string> replaced;  // with the window's value preferred
    };
    // These helpers return closures that hold their arguments by value, so the changes stored in
    // the table stay valid after the helper has returned.
    auto padding = [](float v) { return [v](Project& p) { p.style.padding = v; }; };
    auto background = [](const char* c) { return [c](Project& p) { p.style.background = Background::color(c); }; };
    auto add_mask = [](double t) { return [t](Project& p) { p.masks.push_back(mask_at(t)); }; };
    // Runs a before b, and the order counts for lists: add_mask(30) then add_mask(40) expects the
    // mask at 30 in front of the one at 40.
    auto both = [](Change a, Change b) { return [a, b](Project& p) { a(p), b(p); }; };
    const std::vector<Case> cases = {
        {"neither side", nullptr, nullptr, nullptr, {}},
        {"ours only", padding(0.1f), nullptr, padding(0.1f), {}},
        {"theirs only", nullptr, padding(0.1f), padding(0.1f), {}},
        {"both the same way", padding(0.1f), padding(0.1f), padding(0.1f), {}},
        {"both differently: ours stands, named", padding(0.1f), padding(0.2f), padding(0.1f), {"the padding"}},
        {"two fields of the style, one each", padding(0.1f), background("#18181b"),
         both(padding(0.1f), background("#18181b")), {}},
        {"the background on ours, a mask added on theirs", background("#18181b"), add_mask(30),
         both(background("#18181b"), add_mask(30)), {}},
        {"a mask added on each side: both kept", add_mask(30), add_mask(40), both(add_mask(30), add_mask(40)), {}},
        {"the same mask added on both: once", add_mask(30), add_mask(30), add_mask(30), {}},
        {"two added on each side, one of them the same: each once", both(add_mask(30), add_mask(40)),
         both(add_mask(30), add_mask(50)), both(add_mask(30), both(add_mask(40), add_mask(50))), {}},
        {"a mask moved on ours, one added on theirs",
         [](Project& p) { p.masks[0].x = 0.6f; }, add_mask(30),
         [](Project& p) {
             // The edited mask keeps its place at index 0 and the other side's addition follows
             // it, so neither change is taken as a rewrite of the whole list.
             p.masks[0].x = 0.6f;
             p.masks.push_back(mask_at(30));
         },
         {}},
        {"a mask moved on ours, removed on theirs: ours stands",
         [](Project& p) { p.masks[0].x = 0.6f; }, [](Project& p) { p.masks.clear(); },
         [](Project& p) { p.masks[0].x = 0.6f; }, {"the hidden areas"}},
        {"a zoom removed on ours, another zoom rescaled on theirs",
         [](Project& p) { p.zooms.erase(p.zooms.begin()); }, [](Project& p) { p.zooms[1].scale = 3; },
         [](Project& p) {
             p.zooms.erase(p.zooms.begin());
             // The rescaled zoom was at index 1 on theirs, but with the first one gone it is at
             // index 0 here. The change has to follow the zoom from 10 to 12, not its position in
             // the list.
             p.zooms[0].scale = 3;
         },
         {}},
        {"zooms added on each side come out in start order",
         [](Project& p) { p.zooms.push_back({.start = 30, .end = 32, .scale = 2, .x = 0.5f, .y = 0.5f}); },
         [](Project& p) { p.zooms.push_back({.start = 20, .end = 22, .scale = 2, .x = 0.5f, .y = 0.5f}); },
         [](Project& p) {
             // The zoom at 20 comes from theirs and the one at 30 from ours, yet 20 goes first:
             // start time decides the order, not the side.
             p.zooms.push_back({.start = 20, .end = 22, .scale = 2, .x = 0.5f, .y = 0.5f});
             p.zooms.push_back({.start = 30, .end = 32, .scale = 2, .x = 0.5f, .y = 0.5f});
         },
         {}},
        {"overlapping zooms added on each side: ours stands whole",
         [](Project& p) { p.zooms.push_back({.start = 30, .end = 34, .scale = 2, .x = 0.5f, .y = 0.5f}); },
         [](Project& p) { p.zooms.push_back({.start = 31, .end = 35, .scale = 2, .x = 0.5f, .y = 0.5f}); },
         [](Project& p) { p.zooms.push_back({.start = 30, .end = 34, .scale = 2, .x = 0.5f, .y = 0.5f}); },
         {"the zooms"}},
        {"a split on each side", [](Project& p) { p.splits = {10, 20}; }, [](Project& p) { p.splits = {20, 40}; },
         [](Project& p) { p.splits = {10, 20, 40}; }, {}},
        {"trims on each side that overlap join",
         [](Project& p) { p.removed = {{0, 5}}; }, [](Project& p) { p.removed = {{3, 8}, {50, 60}}; },
         [](Project& p) { p.removed = {{0, 8}, {50, 60}}; }, {}},
        {"the speed on ours, the music's volume on theirs", [](Project& p) { p.speed = 1.5; },
         [](Project& p) { p.music[0].volume = 0.5f; },
         [](Project& p) {
             p.speed = 1.5;
             p.music[0].volume = 0.5f;
         },
         {}},
        {"ducking on on both, at different levels", [](Project& p) { p.duck = 0.3f; }, [](Project& p) { p.duck = 0.6f; },
         [](Project& p) { p.duck = 0.3f; }, {"the lowering of the music"}},
        {"noise reduction on on ours, blank cutting on on theirs", [](Project& p) { p.denoise = 0.5f; },
         [](Project& p) { p.blanks = BlankParams{.threshold_db = -40, .min_pause_secs = 1, .margin_secs = 0.2}; },
         [](Project& p) {
             p.denoise = 0.5f;
             p.blanks = BlankParams{.threshold_db = -40, .min_pause_secs = 1, .margin_secs = 0.2};
         },
         {}},
        {"several named, in field order, each once",
         both(padding(0.1f), [](Project& p) { p.width = 100, p.height = 100; }),
         both(padding(0.2f), [](Project& p) { p.width = 200, p.height = 200; }),
         both(padding(0.1f), [](Project& p) { p.width = 100, p.height = 100; }),
         {"the picture size", "the padding"}},
    };
    for (const Case& c : cases) {
        // Puts the row's text into every failure message of this pass through the loop.
        SCOPED_TRACE(c.what);
        const Project base = start(), ours = changed(c.ours), theirs = changed(c.theirs);
        Merged m = merge_projects(base, ours, theirs, Side::Ours);
        EXPECT_EQ(m.project, changed(c.expected));
        EXPECT_EQ(m.replaced, c.replaced);
        // The rule is the same either way round, but for whose value stands on a clash.
        Merged other = merge_projects(base, theirs, ours, Side::Theirs);
        // Swapping the arguments and the preferred side together must give the same project, so
        // the order of added items may not depend on which argument they came in by.
        EXPECT_EQ(other.project, m.project);
        EXPECT_EQ(other.replaced, c.replaced);
    }
}

// The preferred side matters for the padding, which both changed: 0.2 wins over 0.1. The speed
// changed on ours alone, so it stays 2 and is not named as replaced.
TEST(MergeProjects, TheirsPreferredKeepsTheirValueOnAClash) {
    Project base = start(), ours = start(), theirs = start();
    ours.style.padding = 0.1f;
    theirs.style.padding = 0.2f;
    ours.speed = 2;
    Merged m = merge_projects(base, ours, theirs, Side::Theirs);
    EXPECT_FLOAT_EQ(m.project.style.padding, 0.2f);
    EXPECT_EQ(m.project.speed, 2);
    EXPECT_EQ(m.replaced, std::vector<std::string>{"the padding"});
}

TEST(MergeProjects, ManyItemsAddedOnBothSidesAreAllKept) {
    // Twenty rounds of an assistant's hidden area beside twenty of the window's, as two long
    // runs of additions after a common start.
    Project base = start(), ours = start(), theirs = start();
    // The starts run from 100 to 119 and from 200 to 219, so no mask equals another and none may
    // be folded together as a duplicate.
    for (int i = 0; i < 20; ++i) {
        ours.masks.push_back(mask_at(100 + i));
        theirs.masks.push_back(mask_at(200 + i));
    }
    // No preferred side is passed, as nothing here clashes and the outcome does not hang on it.
    Merged m = merge_projects(base, ours, theirs);
    // One mask from the start plus 20 from each side.
    EXPECT_EQ(m.project.masks.size(), 41u);
    EXPECT_TRUE(m.replaced.empty());
    // The count alone would not notice one mask lost and another doubled, so every mask of both
    // sides is looked up by value.
    for (const Project* side : {&ours, &theirs})
        for (const Mask& mask : side->masks)
            EXPECT_NE(std::find(m.project.masks.begin(), m.project.masks.end(), mask), m.project.masks.end());
}
