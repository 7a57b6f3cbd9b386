// The edit tools through the dispatcher: what each call stores, the exact refusals, and that a
// refused call leaves project.json byte for byte as it was.
#include <gtest/gtest.h>

#include "app/mcp/edits.hpp"
#include "app/store/project_lock.hpp"
#include "core/loudness.hpp"
#include "mcp_test_support.hpp"

namespace fs = std::filesystem;
using namespace mcp_test;
using namespace vesperlark;

namespace {

// One take "Demo" in a library of its own.
class Edits : public ::testing::Test {
protected:
    // Has to run before the other helpers, which read folder_. The tests with a table of cases
    // call it again for each row to start from a fresh project.
    void make(const core::Project& project) { folder_ = lib_.add_take("Demo", project); }
    // Puts the take in front of the arguments, so {"suggest":true} is sent as
    // {"take":"Demo","suggest":true}. Tests that need a missing or unknown take use call directly.
    std::string edit(std::string_view tool, std::string arguments) {
        // The empty object is a case of its own: inserting the take with its comma would leave
        // {"take":"Demo",}, which isn't valid JSON.
        if (arguments == "{}") arguments = R"({"take":"Demo"})";
        else if (arguments.front() == '{') arguments.insert(1, R"("take":"Demo",)");
        return call(tool, arguments);
    }
    // Reads the project back from disk, so a test sees what was saved and not what the answer
    // claims. A failed load is recorded and an empty project returned, which lets the test go on.
    core::Project stored() {
        auto project = core::Project::load(folder_ / "project.json");
        EXPECT_TRUE(project) << project.error().message;
        return project.value_or(core::Project());
    }
    std::string bytes() { return read_bytes(folder_ / "project.json"); }

    // Every call of the table fails with its sentence and leaves the file as it was.
    struct Refusal {
        std::string tool;
        std::string arguments;
        // Without the "error: " in front, which expect_refused adds.
        std::string message;
    };
    void expect_refused(std::span<const Refusal> refusals) {
        for (const Refusal& r : refusals) {
            // Read again for every row, so a row that did write to the file is reported by itself
            // and doesn't make the rows after it fail too.
            std::string before = bytes();
            EXPECT_EQ(edit(r.tool, r.arguments), "error: " + r.message) << r.tool << " " << r.arguments;
            EXPECT_EQ(bytes(), before) << r.tool << " " << r.arguments;
        }
    }

    // The framework builds a new fixture for each test, so no take is carried over from one test
    // to the next.
    Library lib_;
    fs::path folder_;
};

core::Project with_zooms(std::vector<core::Zoom> zooms) {
    core::Project p = plain_project(60);
    p.zooms = std::move(zooms);
    return p;
}

// The default scale and centre are those the tool gives an added zoom, so an expected value can be
// written with its times alone.
core::Zoom zoom(double start, double end, float scale = 1.8f, float x = 0.5f, float y = 0.5f) {
    return {.start = start, .end = end, .scale = scale, .x = x, .y = y};
}

core::Mask mask(double start, double end, float x, float y, float w, float h, core::Cover cover = core::Cover::Solid) {
    return {.start = start, .end = end, .x = x, .y = y, .w = w, .h = h, .cover = cover};
}

}  // namespace

// ---- zooms ----

TEST_F(Edits, SuggestReplacesTheZoomsBeforeUpdatesNumberThem) {
    // This zoom must be gone after the call: the suggestion replaces the list and isn't merged
    // with it.
    make(with_zooms({zoom(30, 35)}));
    // The clicks at 5 and 5.5 s become one zoom from 0.8 s before the first to 1.5 s after the
    // last, 4.2 to 7.0, centred on their mean (0.3, 0.4). The click at 20 s stands alone and gives
    // 19.2 to 21.5.
    ASSERT_TRUE(base::write_file(folder_ / "events.json",
                                 R"({"cursor":[],"clicks":[{"t":5,"x":0.2,"y":0.3,"button":"Left"},)"
                                 R"({"t":5.5,"x":0.4,"y":0.5,"button":"Left"},{"t":20,"x":0.9,"y":0.9,"button":"Right"}]})"));
    // Zoom 1 of the update is the first suggested one. Had the update run first, its scale of 3
    // would have been lost with the old zoom.
    auto answer = parse(edit("set_zooms", R"({"suggest":true,"update":[{"zoom":1,"scale":3}]})"));
    EXPECT_EQ(base::json::to_compact(*answer.find("zooms")),
              R"([{"end":7.0,"scale":3.0,"start":4.2,"x":0.3,"y":0.4,"zoom":1},)"
              R"({"end":21.5,"scale":1.8,"start":19.2,"x":0.9,"y":0.9,"zoom":2}])");
    EXPECT_EQ(*answer.string_at("take"), "Demo");

    // Without clicks a suggestion leaves no zoom.
    fs::remove(folder_ / "events.json");
    EXPECT_EQ(parse(edit("set_zooms", R"({"suggest":true})")).find("zooms")->as_array().size(), 0u);
}

TEST_F(Edits, OnlyTheValueTrueSuggests) {
    make(with_zooms({zoom(30, 35)}));
    for (std::string arguments : {R"({"suggest":"true"})", R"({"suggest":1})", R"({"suggest":false})"}) {
        edit("set_zooms", arguments);
        EXPECT_EQ(stored().zooms, std::vector<core::Zoom>{zoom(30, 35)}) << arguments;
    }
}

TEST_F(Edits, RemovalsNameTheZoomsAsNumberedBeforeTheCall) {
    make(with_zooms({zoom(10, 14), zoom(20, 24), zoom(30, 34)}));
    // The last row pairs a valid number with a wrong one: the call fails as a whole, and zoom 1
    // stays.
    const Refusal refusals[] = {
        {"set_zooms", R"({"remove":[4]})", "no zoom 4: the take has 3"},
        {"set_zooms", R"({"remove":[0]})", "no zoom 0: the take has 3"},
        {"set_zooms", R"({"remove":[1,4]})", "no zoom 4: the take has 3"},
    };
    expect_refused(refusals);
    // Entries that aren't whole numbers from 0 up are skipped without an error, and so is a value
    // that isn't a list. The number 0 does count as a number and is refused above.
    for (std::string skipped : {R"({"remove":[2.0]})", R"({"remove":["2"]})", R"({"remove":[-1]})", R"({"remove":2})"}) {
        EXPECT_FALSE(edit("set_zooms", skipped).starts_with("error")) << skipped;
        EXPECT_EQ(stored().zooms.size(), 3u) << skipped;
    }
    // A number given twice removes one zoom, and the first removal doesn't shift the second: zooms
    // 1 and 2 go and the old zoom 3 remains.
    edit("set_zooms", R"({"remove":[2,2,1]})");
    EXPECT_EQ(stored().zooms, std::vector<core::Zoom>{zoom(30, 34)});
}

TEST_F(Edits, AdditionsTakeDefaultsAndAreClamped) {
    make(plain_project(60));
    // With just a start, a zoom lasts 2.5 s at scale 1.8 in the centre: 10 to 12.5. The second is
    // pulled into range: scale 9 becomes 4, x -1 becomes 0 and y 2 becomes 1.
    edit("set_zooms", R"({"add":[{"start":10},{"start":40,"end":44,"scale":9,"x":-1,"y":2}]})");
    EXPECT_EQ(stored().zooms, (std::vector<core::Zoom>{zoom(10, 12.5), zoom(40, 44, 4, 0, 1)}));
    edit("set_zooms", R"({"add":[{"start":-5,"end":2,"scale":0.5}]})");
    // The start of -5 becomes 0 and the scale 0.5 becomes 1. The zoom was added last but comes
    // first, since zooms are kept in order of start.
    EXPECT_EQ(stored().zooms.front(), zoom(0, 2, 1));
}

TEST_F(Edits, AdditionsThatOverlapAreAllRefusedAndNothingIsSaved) {
    make(with_zooms({zoom(10, 14), zoom(20, 24)}));
    // In the first row 11 lies inside the zoom from 10 to 14, and the good zoom at 30 is dropped
    // with it. In the second, 19.8 leaves 0.2 s before the zoom at 20, and 75 is past the end of
    // the 60 s recording. The message lists the refused starts in the order of the call.
    const Refusal refusals[] = {
        {"set_zooms", R"({"add":[{"start":11},{"start":30}]})",
         "Nothing was saved. Zooms not added: 11 s: starts inside another zoom, or too little room before the next"},
        {"set_zooms", R"({"add":[{"start":19.8},{"start":75},{"start":12.5,"end":13}]})",
         "Nothing was saved. Zooms not added: 19.8 s: starts inside another zoom, or too little room before the next; "
         "75 s: starts inside another zoom, or too little room before the next; 12.5 s: starts inside another zoom, or "
         "too little room before the next"},
        // A zoom added earlier in the call takes part in the tests of later ones.
        {"set_zooms", R"({"add":[{"start":40},{"start":41}]})",
         "Nothing was saved. Zooms not added: 41 s: starts inside another zoom, or too little room before the next"},
        {"set_zooms", R"({"add":[{"start":0.1}, {"end":3}]})", "each zoom added needs a start"},
        {"set_zooms", R"({"add":[{"start":"5"}]})", "each zoom added needs a start"},
        {"set_zooms", R"({"add":[7]})", "each zoom added needs a start"},
    };
    expect_refused(refusals);
}

TEST_F(Edits, AnAdditionFitsBetweenItsNeighbours) {
    make(with_zooms({zoom(10, 14), zoom(20, 24)}));
    // At the end of one zoom, with room before the next; one reaching into the next is shortened.
    edit("set_zooms", R"({"add":[{"start":14},{"start":17,"end":25}]})");
    // Starting exactly where another zoom ends is no overlap, so 14 is accepted. The zoom asked
    // for as 17 to 25 ends at 20, where the next one starts.
    EXPECT_EQ(stored().zooms,
              (std::vector<core::Zoom>{zoom(10, 14), zoom(14, 16.5), zoom(17, 20), zoom(20, 24)}));
}

TEST_F(Edits, UpdatesMoveAZoomBetweenItsNeighbours) {
    make(with_zooms({zoom(10, 14), zoom(20, 24), zoom(30, 34)}));
    // In the fourth row the update of zoom 1 is fine and zoom 5 doesn't exist: the first change
    // must not reach the file. A number written 2.0 or "2" counts as missing.
    const Refusal refusals[] = {
        {"set_zooms", R"({"update":[{"start":1}]})", "each update needs its zoom number"},
        {"set_zooms", R"({"update":[{"zoom":2.0}]})", "each update needs its zoom number"},
        {"set_zooms", R"({"update":[{"zoom":"2"}]})", "each update needs its zoom number"},
        {"set_zooms", R"({"update":[{"zoom":1,"scale":2},{"zoom":5}]})", "no zoom 5: the take has 3"},
        {"set_zooms", R"({"update":[{"zoom":0}]})", "no zoom 0: the take has 3"},
        {"set_zooms", R"({"update":[{"zoom":1,"scale":3}],"add":[{}]})", "each zoom added needs a start"},
    };
    expect_refused(refusals);
    // Zoom 2 asks for 12 to 40 and gets 14 to 30, the end of zoom 1 and the start of zoom 3. In
    // zoom 3 the scale is raised to 1, and x and y are brought to 1 and 0.
    edit("set_zooms", R"({"update":[{"zoom":2,"start":12,"end":40},{"zoom":3,"scale":0.2,"x":1.5,"y":-0.5}]})");
    EXPECT_EQ(stored().zooms, (std::vector<core::Zoom>{zoom(10, 14), zoom(14, 30), zoom(30, 34, 1, 1, 0)}));
    // Equal times leave a zoom's times alone even where its neighbours would not allow them.
    edit("set_zooms", R"({"update":[{"zoom":2,"start":14,"end":30,"scale":2.5}]})");
    EXPECT_EQ(stored().zooms[1], zoom(14, 30, 2.5));
}

TEST_F(Edits, UpdatesComeBeforeRemovalsAndAdditions) {
    make(with_zooms({zoom(10, 14), zoom(20, 24)}));
    // The update uses the old number 2, which would no longer exist if the removal ran first. The
    // answer numbers the result afresh: the zoom added at 5 s is 1 and the updated one is 2.
    auto answer = parse(edit("set_zooms", R"({"update":[{"zoom":2,"scale":3}],"remove":[1],"add":[{"start":5}]})"));
    EXPECT_EQ(base::json::to_compact(*answer.find("zooms")),
              R"([{"end":7.5,"scale":1.8,"start":5.0,"x":0.5,"y":0.5,"zoom":1},)"
              R"({"end":24.0,"scale":3.0,"start":20.0,"x":0.5,"y":0.5,"zoom":2}])");
}

// ---- hidden areas ----

TEST_F(Edits, MaskRefusalsNameWhatIsWrong) {
    core::Project p = plain_project(60);
    p.masks = {mask(1, 4, 0.1f, 0.1f, 0.2f, 0.2f), mask(10, 20, 0.5f, 0.5f, 0.2f, 0.2f)};
    make(p);
    // Mask 1 ends at 4, so a start of 5 is refused; mask 2 ends at 20, and an equal start is
    // refused too. Of several missing fields the first in the order start, end, x, y, w, h is
    // named: the row without x and h reports x. Covers are matched with their case.
    const Refusal refusals[] = {
        {"set_masks", R"({"update":[{"mask":1,"start":5}]})", "mask 1: its end must come after its start. Nothing was saved."},
        {"set_masks", R"({"update":[{"mask":2,"start":20}]})", "mask 2: its end must come after its start. Nothing was saved."},
        {"set_masks", R"({"update":[{"x":0.5}]})", "each update needs its mask number"},
        {"set_masks", R"({"update":[{"mask":-1}]})", "each update needs its mask number"},
        {"set_masks", R"({"update":[{"mask":3}]})", "no mask 3: the take has 2"},
        {"set_masks", R"({"remove":[3]})", "no mask 3: the take has 2"},
        {"set_masks", R"({"update":[{"mask":1,"cover":"Blur"}]})", "cover is solid or blur, not Blur"},
        {"set_masks", R"({"add":[{"start":70,"end":80,"x":0,"y":0,"w":1,"h":1}]})",
         "a mask from 70 s to 80 s isn't inside the 60 s recording. Nothing was saved."},
        {"set_masks", R"({"add":[{"start":5,"end":5,"x":0,"y":0,"w":1,"h":1}]})",
         "a mask from 5 s to 5 s isn't inside the 60 s recording. Nothing was saved."},
        {"set_masks", R"({"add":[{"start":0.30000000000000004,"end":0.1,"x":0,"y":0,"w":1,"h":1}]})",
         "a mask from 0.30000000000000004 s to 0.1 s isn't inside the 60 s recording. Nothing was saved."},
        {"set_masks", R"({"add":[{"end":5,"x":0,"y":0,"w":1,"h":1}]})", "each mask added needs its start"},
        {"set_masks", R"({"add":[{"start":1,"x":0,"y":0,"w":1,"h":1}]})", "each mask added needs its end"},
        {"set_masks", R"({"add":[{"start":1,"end":2,"y":0,"w":1}]})", "each mask added needs its x"},
        {"set_masks", R"({"add":[{"start":1,"end":2,"x":0,"y":0,"w":1}]})", "each mask added needs its h"},
        {"set_masks", R"({"add":[{"start":1,"end":2,"x":0,"y":0,"w":1,"h":"1"}]})", "each mask added needs its h"},
        {"set_masks", R"({"add":[{"start":1,"end":2,"x":0,"y":0,"w":1,"h":1,"cover":"SOLID"}]})",
         "cover is solid or blur, not SOLID"},
        // An update applied in memory is lost with the call that fails after it.
        {"set_masks", R"({"update":[{"mask":2,"x":0,"cover":"blur"}],"add":[{"start":1}]})", "each mask added needs its end"},
    };
    expect_refused(refusals);
}

TEST_F(Edits, MasksAreClampedIntoTheRecordingAndThePicture) {
    core::Project p = plain_project(60);
    p.masks = {mask(1, 4, 0.9f, 0.1f, 0.5f, 0.2f), mask(10, 20, 0.5f, 0.5f, 0.2f, 0.2f)};
    make(p);
    // A mask that gets just a new cover is still fitted into the picture: with w 0.5 its x goes
    // from 0.9 to 0.5. For mask 2, w 0 becomes 0.005, h 3 becomes 1, and y drops to 0 to make
    // room. The added mask at 59.99 starts at 59.9, which leaves it 0.1 s.
    edit("set_masks", R"({"update":[{"mask":1,"cover":"blur"},{"mask":2,"start":-2,"end":100,"w":0,"h":3}],)"
                      R"("add":[{"start":-3,"end":80,"x":0.25,"y":0.5,"w":0.5,"h":0.25},)"
                      R"({"start":59.99,"end":70,"x":0,"y":0,"w":0.1,"h":0.1,"cover":"blur"}]})");
    // Masks stay in the order they were added, unlike zooms: the one from 1 to 4 s stays in front
    // of those that start at 0.
    EXPECT_EQ(stored().masks, (std::vector<core::Mask>{mask(1, 4, 0.5f, 0.1f, 0.5f, 0.2f, core::Cover::Blur),
                                                       mask(0, 60, 0.5f, 0, 0.005f, 1),
                                                       mask(0, 60, 0.25f, 0.5f, 0.5f, 0.25f),
                                                       mask(59.9, 60, 0, 0, 0.1f, 0.1f, core::Cover::Blur)}));
    // Removals come after updates and never renumber them; additions may overlap.
    edit("set_masks", R"({"remove":[1,3,1],"add":[{"start":0,"end":60,"x":0,"y":0,"w":1,"h":1}]})");
    // Of the four masks the second and fourth remain, the repeated 1 counts once, and the new mask
    // goes to the end though it covers the same time as the first.
    EXPECT_EQ(stored().masks, (std::vector<core::Mask>{mask(0, 60, 0.5f, 0, 0.005f, 1),
                                                       mask(59.9, 60, 0, 0, 0.1f, 0.1f, core::Cover::Blur),
                                                       mask(0, 60, 0, 0, 1, 1)}));
}

// ---- clips ----

TEST_F(Edits, SplitsAndLeftOutClips) {
    struct Case {
        std::string arguments;
        std::vector<double> splits;
        // Stretches of time in seconds and not clip numbers, so what is left out doesn't depend on
        // how clips are numbered later.
        std::vector<core::Range> removed;
    };
    // In the first row 5.05 is too close to the split at 5, 0.05 and 59.95 are too close to the
    // ends, and "30" isn't a number. keep_from and keep_until split at their time and leave out
    // what lies outside. Restoring comes after removing, so the last row, which removes both clips
    // and restores the second, is accepted.
    const Case cases[] = {
        {R"({"split_at":[5,5.05,0.05,59.95,"30"]})", {5}, {}},
        {R"({"split_at":[10,20],"remove":[2]})", {10, 20}, {{10, 20}}},
        {R"({"keep_from":3})", {3}, {{0, 3}}},
        {R"({"keep_until":50})", {50}, {{50, 60}}},
        {R"({"keep_from":3,"keep_until":50})", {3, 50}, {{0, 3}, {50, 60}}},
        {R"({"split_at":[10,20,30],"remove":[1,3],"restore":[1]})", {10, 20, 30}, {{20, 30}}},
        {R"({"split_at":[10,20],"remove":[2,2,"1",1.0],"restore":[3]})", {10, 20}, {{10, 20}}},
        {R"({"split_at":[10],"remove":[1,2],"restore":[2]})", {10}, {{0, 10}}},
    };
    for (const Case& c : cases) {
        make(plain_project(60));
        auto answer = edit("set_clips", c.arguments);
        EXPECT_FALSE(answer.starts_with("error")) << answer;
        core::Project p = stored();
        EXPECT_EQ(p.splits, c.splits) << c.arguments;
        EXPECT_EQ(p.removed, c.removed) << c.arguments;
    }
}

TEST_F(Edits, ClipRefusals) {
    make(plain_project(60));
    // Clips are counted after the splits of the same call: a split at 30 gives two, so 3 is
    // refused, and the split isn't saved either. A take without splits has one clip, and leaving
    // that out is refused.
    const Refusal refusals[] = {
        {"set_clips", R"({"remove":[1]})", "every clip would be left out: nothing would remain of the video. Nothing was saved."},
        {"set_clips", R"({"split_at":[30],"remove":[1,2]})",
         "every clip would be left out: nothing would remain of the video. Nothing was saved."},
        {"set_clips", R"({"keep_from":70})", "every clip would be left out: nothing would remain of the video. Nothing was saved."},
        {"set_clips", R"({"split_at":[30],"remove":[3]})", "no clip 3: the take has 2"},
        {"set_clips", R"({"restore":[0]})", "no clip 0: the take has 1"},
        {"set_clips", R"({"split_at":[30],"remove":[1],"restore":[5]})", "no clip 5: the take has 2"},
    };
    expect_refused(refusals);
}

TEST_F(Edits, LeavingOutTwiceOrRestoringAKeptClipChangesNothing) {
    make(plain_project(60));
    edit("set_clips", R"({"split_at":[30],"remove":[2]})");
    // Comparing bytes shows that the repeated edits write nothing new, not even a second copy of
    // the same range.
    std::string once = bytes();
    // A clip that is left out keeps its number, so 2 still means 30 to 60 s here.
    edit("set_clips", R"({"remove":[2]})");
    EXPECT_EQ(bytes(), once);
    edit("set_clips", R"({"restore":[1]})");
    EXPECT_EQ(bytes(), once);
    auto answer = parse(edit("set_clips", R"({"restore":[2]})"));
    // Restoring clears left_out but keeps the split at 30, so the take still has two clips.
    EXPECT_EQ(base::json::to_compact(*answer.find("clips")),
              R"([{"clip":1,"end":30.0,"left_out":false,"start":0.0},{"clip":2,"end":60.0,"left_out":false,"start":30.0}])");
}

// ---- pause cutting ----

TEST_F(Edits, PauseCuttingMeasuresTheSoundOnceAndKeepsItsParameters) {
    make(plain_project(4));  // the recording: a tone, quiet from 1 s to 3 s, a tone
    const Refusal refusals[] = {
        {"set_blanks", R"({"on":"true"})", "on is required"},
        {"set_blanks", R"({})", "on is required"},
        {"set_blanks", R"({"on":1})", "on is required"},
    };
    expect_refused(refusals);
    // The missing on is refused before any measuring, so no file of levels appears.
    EXPECT_FALSE(fs::exists(folder_ / "loudness.json"));

    // With no min_pause_secs given, 1 s is used; the quiet stretch of 2 s is longer, so it makes
    // one cut.
    auto first = parse(edit("set_blanks", R"({"on":true,"threshold_db":-30})"));
    EXPECT_EQ(base::json::to_compact(*first.find("blank_cutting")),
              R"({"min_pause_secs":1.0,"pauses_cut":1,"pauses_kept":0,"threshold_db":-30.0})");
    ASSERT_TRUE(fs::is_regular_file(folder_ / "loudness.json"));
    core::Project p = stored();
    // An assertion that ends the test, because the lines below index the first cut.
    ASSERT_EQ(p.cuts.size(), 1u);
    // A margin of 0.25 s stays on both sides of the quiet stretch: 1 + 0.25 and 3 - 0.25. The
    // tolerance is for the measured edges, which don't fall exactly on 1 and 3 s.
    EXPECT_NEAR(p.cuts[0].start, 1.25, 0.06);
    EXPECT_NEAR(p.cuts[0].end, 2.75, 0.06);
    EXPECT_EQ(p.blanks, (core::BlankParams{-30, 1, 0.25}));

    // The cached levels are used again, and parameters not given keep their values; a pause
    // the person put back stays put back.
    p.cuts[0].keep = true;
    ASSERT_TRUE(p.save(folder_ / "project.json"));
    // The shorter minimum finds the same pause again. Its keep mark has to survive the new search,
    // so it counts as kept and not as cut, and the threshold is still -30.
    auto second = parse(edit("set_blanks", R"({"on":true,"min_pause_secs":0.5})"));
    EXPECT_EQ(base::json::to_compact(*second.find("blank_cutting")),
              R"({"min_pause_secs":0.5,"pauses_cut":0,"pauses_kept":1,"threshold_db":-30.0})");

    // Off clears the parameters and leaves the pauses found in the file.
    auto off = parse(edit("set_blanks", R"({"on":false,"threshold_db":-20})"));
    // The threshold given along with off has no effect: null in the answer means that no
    // parameters are stored.
    EXPECT_TRUE(off.find("blank_cutting")->is_null());
    EXPECT_FALSE(stored().blanks);
    EXPECT_EQ(stored().cuts.size(), 1u);

    // Out-of-range parameters are brought to the nearest limit and not refused: -80 to -10 dB for
    // the threshold, 0.2 to 10 s for the pause.
    edit("set_blanks", R"({"on":true,"threshold_db":-100,"min_pause_secs":0})");
    EXPECT_EQ(stored().blanks, (core::BlankParams{-80, 0.2, 0.25}));
    edit("set_blanks", R"({"on":true,"threshold_db":5,"min_pause_secs":99})");
    EXPECT_EQ(stored().blanks, (core::BlankParams{-10, 10, 0.25}));

}

TEST_F(Edits, PauseCuttingNeedsSoundToMeasure) {
    make(plain_project(2));
    // Replaces the take's recording, so the refusal comes from the sound itself and not from the
    // arguments.
    make_silent_recording(folder_ / "screen.mov");
    const Refusal silent[] = {
        {"set_blanks", R"({"on":true})", "this recording has no sound, so there are no pauses to find"},
    };
    expect_refused(silent);
    // A refused measurement leaves no file of levels behind that a later call could take for a
    // result.
    EXPECT_FALSE(fs::exists(folder_ / "loudness.json"));

    // What ffmpeg can't read has no sound either.
    ASSERT_TRUE(base::write_file(folder_ / "screen.mov", "not a recording"));
    expect_refused(silent);
}

// ---- style ----

TEST_F(Edits, StyleRefusalsChangeNothingElse) {
    make(plain_project(60));
    // Speed and aspect are choices and are refused when they don't match, while padding is a range
    // and is clamped. The first row has a valid padding beside a bad speed, and neither is saved.
    // Spaces around an aspect aren't trimmed, and a gradient entry that isn't text doesn't count
    // as a colour.
    const Refusal refusals[] = {
        {"set_style", R"({"padding":0.2,"speed":1.75})", "speed is one of [1.0, 1.25, 1.5, 2.0, 3.0]"},
        {"set_style", R"({"speed":0})", "speed is one of [1.0, 1.25, 1.5, 2.0, 3.0]"},
        {"set_style", R"({"background_gradient":["#000","#111","#222"]})", "background_gradient takes two colours"},
        {"set_style", R"({"background_gradient":["#000",1]})", "background_gradient takes two colours"},
        {"set_style", R"({"background_gradient":[]})", "background_gradient takes two colours"},
        {"set_style", R"({"aspect":"16:9 "})", "aspect is screen, 16:9, 9:16 or 1:1, not 16:9 "},
        {"set_style", R"({"aspect":"16x9"})", "aspect is screen, 16:9, 9:16 or 1:1, not 16x9"},
        {"set_style", R"({"aspect":"Screen","shadow":false})", "aspect is screen, 16:9, 9:16 or 1:1, not Screen"},
    };
    expect_refused(refusals);
}

TEST_F(Edits, StyleFieldsAreClampedAndOnlyTheGivenOnesChange) {
    make(plain_project(60));
    edit("set_style", R"({"background_color":"  #18181b ","padding":0.5,"radius":-1,"shadow":false,"aspect":"9:16",)"
                      R"("cursor_scale":0.1,"cursor_smoothing":2,"click_effect":false,"hide_idle_cursor":false,)"
                      R"("speed":1.25,"noise_strength":2})");
    core::Project p = stored();
    // Starts from the default style, so a field that the call didn't name but changed anyway would
    // fail the comparison too.
    core::Style expected;
    expected.background = core::Background::color("#18181b");
    expected.padding = 0.3f;
    expected.radius = 0;
    expected.shadow = false;
    expected.aspect = core::Aspect::Portrait9x16;
    expected.cursor_scale = 0.5f;
    expected.cursor_smoothing = 0.5;
    expected.click_effect = false;
    expected.hide_idle_cursor = false;
    EXPECT_EQ(p.style, expected);
    // Speed and noise reduction belong to the project and not to its style, so the comparison
    // above doesn't cover them.
    EXPECT_EQ(p.speed, 1.25);
    // The strength of 2 is brought down to 1, and giving it turns noise reduction on without
    // reduce_noise.
    EXPECT_EQ(p.denoise, 1.0f);

    // Values of other types count as not given.
    std::string before = bytes();
    edit("set_style", R"({"shadow":"yes","padding":"0.1","aspect":5,"background_color":7,"speed":"2"})");
    // The answer isn't an error, yet the file is byte for byte the same: a value of the wrong type
    // is ignored and not turned into a default.
    EXPECT_EQ(bytes(), before);

    // With both backgrounds given, the gradient stays.
    edit("set_style", R"({"background_color":"red","background_gradient":[" #000 ",5,"#fff"],"cursor_scale":9,"speed":1})");
    p = stored();
    // The 5 between the colours is skipped and the spaces are trimmed, which leaves exactly two
    // colours.
    EXPECT_EQ(p.style.background, core::Background::gradient("#000", "#fff"));
    EXPECT_EQ(p.style.cursor_scale, 4.0f);
    EXPECT_EQ(p.speed, 1.0);
    // Normal speed is expressed by leaving the field out of the file, so going back to 1 removes
    // the 1.25 stored before.
    EXPECT_EQ(bytes().find("\"speed\""), std::string::npos);
}

TEST_F(Edits, NoiseReduction) {
    struct Case {
        std::optional<float> before;
        std::string arguments;
        std::optional<float> after;
    };
    // Turning it on uses 0.5 unless a strength is already stored, which is kept. noise_strength is
    // applied after reduce_noise, so false with 0.3 ends at 0.3. A strength of -1 becomes 0, which
    // is still on.
    const Case cases[] = {
        {std::nullopt, R"({"reduce_noise":true})", 0.5f},
        {0.8f, R"({"reduce_noise":true})", 0.8f},
        {0.8f, R"({"reduce_noise":false})", std::nullopt},
        {std::nullopt, R"({"reduce_noise":false,"noise_strength":0.3})", 0.3f},
        {0.8f, R"({"noise_strength":-1})", 0.0f},
        {std::nullopt, R"({"reduce_noise":"true"})", std::nullopt},
    };
    for (const Case& c : cases) {
        core::Project p = plain_project(60);
        p.denoise = c.before;
        make(p);
        auto answer = parse(edit("set_style", c.arguments));
        EXPECT_EQ(stored().denoise, c.after) << c.arguments;
        // Tests whether a strength is present and not its value: for the row that ends at 0.0 the
        // answer must not be null.
        EXPECT_EQ(answer.find("noise_reduction")->is_null(), !c.after) << c.arguments;
    }
}

TEST(EditHelpers, AspectsColoursAndNumbers) {
    EXPECT_EQ(mcp::parse_aspect("screen"), core::Aspect::Source);
    EXPECT_EQ(mcp::parse_aspect("16:9"), core::Aspect::Landscape16x9);
    EXPECT_EQ(mcp::parse_aspect("9:16"), core::Aspect::Portrait9x16);
    EXPECT_EQ(mcp::parse_aspect("1:1"), core::Aspect::Square);
    // The message repeats the text as given, so the leading space shows up as a second space after
    // "not".
    EXPECT_EQ(mcp::parse_aspect(" 1:1").error().message, "aspect is screen, 16:9, 9:16 or 1:1, not  1:1");
    auto list = parse(R"([" a ", 1, null, "b\u3000", ["c"]])");
    // Entries that aren't text are dropped, and trimming covers the wide space U+3000 as well as
    // the plain one.
    EXPECT_EQ(mcp::gradient_colours(list.as_array()), (std::vector<std::string>{"a", "b"}));
    const uint64_t numbers[] = {2, 1, 2};
    // Numbers from 1 become indexes from 0, in the given order and with repeats kept: 2, 1, 2
    // gives 1, 0, 1. Removing a zoom twice has to be prevented by whoever uses the list.
    EXPECT_EQ(mcp::zoom_numbers(numbers, 2).value(), (std::vector<size_t>{1, 0, 1}));
    EXPECT_EQ(mcp::mask_numbers(numbers, 1).error().message, "no mask 2: the take has 1");
}

TEST_F(Edits, EveryEditToolNeedsATakeWithAReadableProject) {
    make(plain_project(60));
    // Valid JSON without the required fields, so it is the reading of the project that fails and
    // not the parsing.
    ASSERT_TRUE(base::write_file(folder_ / "project.json", "{}"));
    for (std::string tool : {"set_zooms", "set_masks", "set_clips", "set_style"}) {
        std::string answer = edit(tool, "{}");
        // Just the start of the message is compared, so whatever detail follows the field's name
        // may change.
        EXPECT_TRUE(answer.starts_with("error: can't read the take's project: missing field `duration`")) << answer;
        EXPECT_EQ(call(tool, R"({"take":"Nope"})"), "error: no take Nope (list_takes gives them)");
        // Sent through call, since edit would fill in the take.
        EXPECT_EQ(call(tool, "{}"), "error: take is required");
    }
    // A project that can't be read must not be replaced by an empty or default one.
    EXPECT_EQ(bytes(), "{}");
}

TEST_F(Edits, AnEditThatCantTakeTheTakesLockSavesNothing) {
    make(with_zooms({zoom(1, 2)}));
    std::string before = bytes();
    {
        // Another writer (the window's commit, another server) holds the lock all along.
        auto held = store::lock_project(folder_ / "project.json");
        // The lock lasts as long as held, until the end of this block, so the edit below can't get
        // it however long it tries.
        ASSERT_TRUE(held.has_value()) << held.error().message;
        // The edit waits before it gives up, so this test takes about 5 s by design.
        EXPECT_EQ(edit("set_zooms", R"({"add":[{"start":10}]})"),
                  "error: can't save the take's project: another edit of this take held project.json for more than 5 s");
        EXPECT_EQ(bytes(), before);
    }
    // Let go, the same edit lands.
    EXPECT_EQ(parse(edit("set_zooms", R"({"add":[{"start":10}]})")).find("zooms")->as_array().size(), 2u);
}
