/*
 * Checks the arithmetic that links recording time to edited time. Removed ranges and cuts leave a
 * sorted list of kept ranges; joined end to end and divided by the speed, these make up the edited
 * timeline, and the mapping functions walk that list in either direction. TimeMap answers the same
 * questions by search and is held to the same results bit for bit. The rest covers the helpers
 * that add, subtract and split ranges, and clip, which builds on them to narrow a project to a
 * part of its edited time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "core/time_map.hpp"

using namespace vesperlark::core;

namespace {

using Ranges = std::vector<Range>;

// A project without events, cuts or removed ranges and at speed 1, so the picture size is the one
// thing set that no case here depends on.
Project take(double duration) { return Project::create(duration, 1920, 1080, {}); }

// For failure messages. std::to_string prints six decimals, so two ranges that differ by less look
// the same here.
std::string show(const Ranges& ranges) {
    std::string out = "[";
    for (const auto& [s, e] : ranges) out += "(" + std::to_string(s) + ", " + std::to_string(e) + ")";
    return out + "]";
}

// The assertion on the count leaves just this helper, so the calling test goes on with its next
// case.
void expect_ranges(const Ranges& got, const Ranges& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what << ": " << show(got);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].first, want[i].first, 1e-12) << what << ": " << show(got);
        EXPECT_NEAR(got[i].second, want[i].second, 1e-12) << what << ": " << show(got);
    }
}

}  // namespace

// What is kept is the recording less the union of the removed ranges and the cuts that count. For
// 5-7, 1-3, 2-2.5 and 6-8 in 10 s the union is 1-3 and 5-8, which keeps 0-1, 3-5 and 8-10. Spans
// are held to the recording, reversed or empty ones drop nothing, and a NaN start or end stands
// for the recording's own.
TEST(KeptRanges, FromRemovedRangesAndCuts) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        double duration;
        Ranges removed;
        std::vector<Cut> cuts;
        bool blanks;
        Ranges kept;
    };
    const Case cases[] = {
        {"nothing dropped", 10, {}, {}, false, {{0, 10}}},
        {"empty recording", 0, {}, {}, false, {}},
        {"cuts ignored while blank cutting is off", 10, {}, {{1, 2, false}, {3, 4, true}}, false, {{0, 10}}},
        {"only cuts not kept drop time", 10, {}, {{1, 2, false}, {3, 4, true}}, true, {{0, 1}, {2, 10}}},
        {"removed before the start", 10, {{-2, 3}}, {}, false, {{3, 10}}},
        {"removed past the end", 10, {{8, 12}}, {}, false, {{0, 8}}},
        {"touching removed ranges leave nothing between", 10, {{2, 4}, {4, 6}}, {}, false, {{0, 2}, {6, 10}}},
        {"unsorted, nested and overlapping", 10, {{5, 7}, {1, 3}, {2, 2.5}, {6, 8}}, {}, false, {{0, 1}, {3, 5}, {8, 10}}},
        {"cuts and removed ranges together", 10, {{6, 7}}, {{6.5, 8, false}, {1, 2, false}}, true, {{0, 1}, {2, 6}, {8, 10}}},
        {"reversed and empty spans vanish", 10, {{5, 4}, {3, 3}}, {}, false, {{0, 10}}},
        {"everything removed", 10, {{0, 10}}, {}, false, {}},
        {"a NaN start counts from 0", 10, {{nan, 2}}, {}, false, {{2, 10}}},
        {"a NaN end counts to the end", 10, {{4, nan}}, {}, false, {{0, 4}}},
    };
    for (const Case& c : cases) {
        Project p = take(c.duration);
        p.removed = c.removed;
        p.cuts = c.cuts;
        // Having blanks set at all is what makes the cuts count: the same two cuts keep 0 to 10
        // without it, and 0 to 1 and 2 to 10 with it.
        if (c.blanks) p.blanks = BlankParams{-45, 1, 0.25};
        expect_ranges(kept_ranges(p), c.kept, c.what);
        // The speed is 1 here, so the edited duration is the plain sum of the kept lengths, such
        // as 1 + 4 + 2 = 7 for cuts and removed ranges together.
        EXPECT_NEAR(edited_duration(p), total_length(c.kept), 1e-12) << c.what;
    }
}

// The stored speed is held between 0.25 and 4 when it is used, and NaN or an infinity counts as 1.
// A stored 8 thus plays 10 s in 2.5 s, and a stored -1 plays them in 40 s.
TEST(KeptRanges, EffectiveSpeed) {
    struct Case {
        double stored;
        double effective;
    };
    const Case cases[] = {{1, 1},       {2, 2},          {8, 4},        {0.1, 0.25},      {-1, 0.25},
                          {0.25, 0.25}, {4, 4},          {NAN, 1},      {INFINITY, 1},    {-INFINITY, 1}};
    for (const Case& c : cases) {
        Project p = take(10);
        p.speed = c.stored;
        EXPECT_EQ(speed(p), c.effective) << c.stored;
        EXPECT_EQ(edited_duration(p), 10 / c.effective) << c.stored;
    }
}

// With 0-2 and 5-10 kept at speed 2, recording time 6 has 2 + 1 = 3 kept seconds before it and so
// maps to 1.5. The way back is not a full inverse: 3, inside the gap, and 5, at its end, both map
// to 1, and 1 maps back to 5, the start of the later range.
TEST(TimeMapping, BothDirections) {
    const Ranges kept{{0, 2}, {5, 10}};
    struct Case {
        const char* what;
        Ranges kept;
        double speed;
        // The forward table feeds this in and expects edited; the backward table does the reverse.
        double recording;
        double edited;
    };
    // Recording time to edited time.
    const Case forward[] = {
        {"inside the second range at speed 2", kept, 2, 6, 1.5},
        {"inside a dropped span: the moment it was cut out", kept, 2, 3, 1},
        {"at the seam", kept, 1, 2, 2},
        {"before the first kept range", {{1, 3}}, 1, 0.5, 0},
        {"past the end", kept, 1, 12, 7},
        {"NaN maps to the edited duration", kept, 1, NAN, 7},
        {"no kept range", {}, 1, 4, 0},
    };
    for (const Case& c : forward) {
        EXPECT_DOUBLE_EQ(edited_time_at(c.kept, c.speed, c.recording), c.edited) << c.what;
        // TimeMap is compared exactly, with no tolerance, so it has to do its sums in a way that
        // rounds like the walk.
        EXPECT_EQ(TimeMap(c.kept, c.speed).edited_time_at(c.recording), edited_time_at(c.kept, c.speed, c.recording))
            << c.what;
    }
    // Edited time back to recording time.
    const Case backward[] = {
        {"the seam maps to the later range", kept, 2, 5, 1},
        {"inside the first range", kept, 2, 1, 0.5},
        {"exactly the edited duration", kept, 2, 10, 3.5},
        {"past the edited duration", kept, 1, 10, 100},
        {"negative edited time", kept, 1, 0, -3},
        {"first range not at 0", {{1, 3}}, 1, 1, 0},
        {"everything removed answers 0", {}, 1, 0, 5},
        {"everything removed, time 0", {}, 2, 0, 0},
    };
    for (const Case& c : backward) {
        EXPECT_DOUBLE_EQ(recording_time_at(c.kept, c.speed, c.edited), c.recording) << c.what;
        EXPECT_EQ(TimeMap(c.kept, c.speed).recording_time_at(c.edited),
                  recording_time_at(c.kept, c.speed, c.edited))
            << c.what;
    }
}

// The binary search of TimeMap and the walk give the same bits, seams and ends included.
TEST(TimeMapping, TimeMapAgreesWithTheWalk) {
    // A fixed seed, so a failing round comes up again on the next run.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> gap(0.0, 3.0);
    std::uniform_real_distribution<double> length(0.01, 5.0);
    for (int round = 0; round < 20; ++round) {
        Ranges kept;
        double t = gap(rng) * (round % 2);
        for (int i = 0; i < 50; ++i) {
            // The added 1e-6 keeps two ranges from touching even when the gap drawn is 0, so the
            // list stays sorted with a real gap at every seam.
            double start = t + gap(rng) + 1e-6;
            double end = start + length(rng);
            kept.emplace_back(start, end);
            t = end;
        }
        // The 20 rounds go through the five speeds four times.
        const double s = std::vector<double>{0.25, 1, 1.5, 2, 4}[round % 5];
        TimeMap map(kept, s);
        // Just outside, at the start, exactly at the end and past it: the places where a search is
        // most easily off by one range.
        std::vector<double> edited_times{-1, 0, map.edited_duration(), map.edited_duration() + 1};
        std::vector<double> recording_times{-1, 0, t, t + 1};
        double before = 0;
        for (const Range& r : kept) {
            // Both ends and the middle of every range.
            recording_times.insert(recording_times.end(), {r.first, r.second, (r.first + r.second) / 2});
            // The kept seconds gathered so far, divided by the speed, are the edited time at which
            // this range begins, so each seam is tried.
            edited_times.push_back(before / s);
            before += r.second - r.first;
        }
        std::uniform_real_distribution<double> any(-1, t + 1);
        for (int i = 0; i < 500; ++i) {
            recording_times.push_back(any(rng));
            // The times drawn run over the gaps as well, so after division by the speed many of
            // them lie past the edited duration and test the upper limit.
            edited_times.push_back(any(rng) / s);
        }
        for (double x : recording_times) ASSERT_EQ(map.edited_time_at(x), edited_time_at(kept, s, x)) << x;
        // The kept time before a moment, at the recording's pace, whatever the map's speed.
        for (double x : recording_times) ASSERT_EQ(map.kept_time_at(x), edited_time_at(kept, 1, x)) << x;
        for (double e : edited_times) ASSERT_EQ(map.recording_time_at(e), recording_time_at(kept, s, e)) << e;
        EXPECT_EQ(map.edited_duration(), total_length(kept) / s);
    }
}

// The complement lists the gaps up to the given duration, including the head and the tail: 0-2 and
// 5-10 in 12 s give 2-5 and 10-12. Membership counts a range's start but not its end, and NaN is
// in no range.
TEST(RangeAlgebra, ComplementAndMembership) {
    expect_ranges(complement_ranges(Ranges{{0, 2}, {5, 10}}, 12), {{2, 5}, {10, 12}}, "gaps and tail");
    expect_ranges(complement_ranges(Ranges{{1, 2}}, 2), {{0, 1}}, "head only");
    expect_ranges(complement_ranges(Ranges{}, 3), {{0, 3}}, "empty list");
    expect_ranges(complement_ranges(Ranges{{0, 3}}, 3), {}, "no gaps");

    struct Case {
        Ranges ranges;
        double t;
        bool in;
    };
    const Case cases[] = {
        {{{1, 2}}, 1, true},  {{{1, 2}}, 2, false}, {{{1, 2}}, 0.999, false}, {{}, 0, false},
        {{{0, 1}, {3, 4}}, 3.5, true}, {{{0, 1}, {3, 4}}, 2, false}, {{{1, 2}}, NAN, false},
    };
    for (const Case& c : cases) EXPECT_EQ(time_in_ranges(c.ranges, c.t), c.in) << c.t;
    // The middle alone decides: 1 to 5 has its middle at 3, inside 2-4, although both its ends lie
    // outside. 4 to 6 has it at 5.
    EXPECT_TRUE(midpoint_in_ranges(Ranges{{2, 4}}, 1, 5));
    EXPECT_FALSE(midpoint_in_ranges(Ranges{{2, 4}}, 4, 6));
}

// Splits at 0, at or past the end, or NaN make no clip of their own, so no empty pieces arise. An
// empty recording still gives one clip, from 0 to 0.
TEST(RangeAlgebra, ClipsBetweenSplits) {
    struct Case {
        std::vector<double> splits;
        double duration;
        Ranges clips;
    };
    const Case cases[] = {
        {{0, 3, 3, 12}, 10, {{0, 3}, {3, 10}}},
        {{}, 10, {{0, 10}}},
        {{5, 2, 7}, 10, {{0, 5}, {5, 7}, {7, 10}}},  // a split at or below the last one is skipped
        {{-1, 10, NAN}, 10, {{0, 10}}},
        {{2}, 0, {{0, 0}}},
    };
    for (const Case& c : cases) expect_ranges(clips_between_splits(c.splits, c.duration), c.clips, "clips");
}

TEST(RangeAlgebra, AddSplit) {
    struct Case {
        std::vector<double> splits;
        double t;
        bool added;
        std::vector<double> after;
    };
    const Case cases[] = {
        {{}, 0.05, false, {}},       {{}, 0.1, true, {0.1}},        {{}, 9.9, true, {9.9}},
        {{}, 9.95, false, {}},       {{5}, 5.05, false, {5}},       {{5}, 5.2, true, {5, 5.2}},
        {{5}, 4.8, true, {4.8, 5}},  {{2, 8}, 5, true, {2, 5, 8}},  {{0.1}, 0.1, false, {0.1}},
    };
    for (const Case& c : cases) {
        std::vector<double> splits = c.splits;
        EXPECT_EQ(add_split(splits, 10, c.t), c.added) << c.t;
        ASSERT_EQ(splits.size(), c.after.size()) << c.t;
        for (size_t i = 0; i < splits.size(); ++i) EXPECT_NEAR(splits[i], c.after[i], 1e-12) << c.t;
    }
}

TEST(RangeAlgebra, AddAndSubtractRanges) {
    struct Case {
        const char* what;
        Ranges list;
        Range range;
        Ranges after;
    };
    // A new range joins any it overlaps or nearly touches, so 3-5 and one starting 5e-10 after 5
    // become 3-7. The two ends are not put in order, which is why 5 to 3 is stored as given.
    const Case adds[] = {
        {"merges within 1e-9", {{0, 2}, {5.0000000005, 7}}, {3, 5}, {{0, 2}, {3, 7}}},
        {"inside an existing range", {{0, 2}}, {1, 1.5}, {{0, 2}}},
        {"into an empty list", {}, {4, 6}, {{4, 6}}},
        {"before the others, sorted in", {{5, 6}}, {1, 2}, {{1, 2}, {5, 6}}},
        {"bridging two ranges", {{0, 1}, {2, 3}, {8, 9}}, {0.5, 2.5}, {{0, 3}, {8, 9}}},
        {"a reversed range enters unchanged", {{0, 1}}, {5, 3}, {{0, 1}, {5, 3}}},
    };
    for (const Case& c : adds) {
        Ranges list = c.list;
        add_range(list, c.range.first, c.range.second);
        expect_ranges(list, c.after, c.what);
    }
    // Taking out the middle leaves two pieces, 0-2 and 3-10. A remainder as small as 5e-10 s is
    // dropped, so rounding does not leave slivers behind.
    const Case subtracts[] = {
        {"splits a range in two", {{0, 10}}, {2, 3}, {{0, 2}, {3, 10}}},
        {"removes a range wholly", {{2, 3}}, {0, 10}, {}},
        {"tiny pieces vanish", {{0, 10}}, {0.0000000005, 10}, {}},
        {"ranges outside are kept", {{0, 1}, {5, 6}}, {2, 3}, {{0, 1}, {5, 6}}},
        {"cuts the ends of two ranges", {{0, 4}, {5, 9}}, {3, 6}, {{0, 3}, {6, 9}}},
    };
    for (const Case& c : subtracts) {
        Ranges list = c.list;
        subtract_range(list, c.range.first, c.range.second);
        expect_ranges(list, c.after, c.what);
    }
}

// clip takes edited times and returns a copy in which the rest of the recording is removed, or
// nothing when too little is left: 0.4 s is refused.
TEST(ProjectClip, CutOutCopies) {
    Project p = take(10);
    p.zooms = {{1, 3, 1.8f, 0.5f, 0.5f}};
    p.splits = {5};
    EXPECT_FALSE(clip(p, 4, 4.4).has_value());
    EXPECT_FALSE(clip(p, 9.6, 20).has_value());  // capped at the edited duration: 0.4 s

    // Times beyond either end are held to the project's own, and a clip of the whole adds no
    // removed range, so the copy equals the original.
    auto whole = clip(p, -1, 100);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(*whole, p);

    // At speed 2 the edited 2 to 5 is recording time 4 to 10. So 0-4 is removed, and nothing after
    // it, as 10 is the recording's end.
    p.speed = 2;
    auto fast = clip(p, 2, 5);
    ASSERT_TRUE(fast.has_value());
    expect_ranges(fast->removed, {{0, 4}}, "speed 2");
    // Zooms and splits stay in recording time and are copied as they are, even the zoom from 1 to
    // 3 that now lies in removed time.
    EXPECT_EQ(fast->zooms, p.zooms);
    EXPECT_EQ(fast->splits, p.splits);
    EXPECT_EQ(fast->speed, 2.0);

    // With dropped time the copy keeps the kept ranges between the two mapped times.
    Project q = take(20);
    q.removed = {{2, 4}};
    q.blanks = BlankParams{-45, 1, 0.25};
    // Together with the removed 2-4 this keeps 0-2, 4-10 and 12-20, 16 s in all. Edited time 1 is
    // recording time 1, and 12 is 4 s into the last range, or 16.
    q.cuts = {{10, 12, false}};
    auto part = clip(q, 1, 12);
    ASSERT_TRUE(part.has_value());
    // The cut from 10 to 12 is missing here because it still drops its time through the copied
    // cuts. What stays is 1 + 6 + 4 = 11 s.
    expect_ranges(part->removed, {{0, 1}, {2, 4}, {16, 20}}, "dropped time");
    EXPECT_NEAR(edited_duration(*part), 11, 1e-9);
    EXPECT_EQ(part->cuts, q.cuts);
    // The copy's first moment is the one the original showed at edited time 1.
    EXPECT_DOUBLE_EQ(recording_time_at(kept_ranges(*part), 1, 0), recording_time_at(kept_ranges(q), 1, 1));
}
