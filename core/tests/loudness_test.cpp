/*
 * Checks how pauses are found in a list of loudness values, how the user's kept cuts survive a new
 * search, how the noise floor is estimated, and how loudness and cuts are stored as JSON. Value i
 * covers the time from i * window to (i + 1) * window, which is how runs of quiet values become
 * cuts in seconds. find_blanks does the search, and detect_blank_cuts adds the earlier keep
 * choices to its kind of result. Inputs are synthetic, with two levels far apart, so the expected
 * times can be worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "base/file.hpp"
#include "core/tests/temp_dir.hpp"
#include "core/loudness.hpp"

using namespace vesperlark::core;
namespace fs = std::filesystem;

namespace {

std::string data(const char* name) { return *base::read_file(fs::path(TEST_DATA_DIR) / name); }

// count values of -20 dB (speech) with [from, to) at -60 dB (quiet).
Loudness levels(size_t count, std::vector<std::pair<size_t, size_t>> quiet, double window = 0.05) {
    // Ranges are value indexes, not seconds, and must not go past count.
    Loudness l;
    l.window = window;
    l.db.assign(count, -20.0f);
    for (auto [from, to] : quiet)
        for (size_t i = from; i < to; ++i) l.db[i] = -60.0f;
    return l;
}

}  // namespace

TEST(Blanks, FindingPauses) {
    // In order: the level in dB below which a value is quiet, the shortest pause in seconds, and
    // the margin in seconds left at each side that borders sound.
    const BlankParams standard{-45, 1.0, 0.25};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        Loudness loudness;
        double duration;
        BlankParams params;
        std::vector<Cut> cuts;
    };
    // Values 40 to 59 at 0.05 s are quiet from 2.0 to 3.0, and the 0.25 s margins leave 2.25 to
    // 2.75. One value fewer is 0.95 s, under the 1 s minimum. A pause of 0.3 s is shorter than its
    // two margins, 0.5 s together, so nothing remains. At the start or end of the recording there
    // is no sound to protect on the outer side, so no margin is taken there. With a duration of 3,
    // the cut 2.25 to 3.75 is capped at 3, while one starting at 3.25 vanishes.
    const Case cases[] = {
        {"a pause between sounds", levels(100, {{40, 60}}), 5, standard, {{2.25, 2.75}}},
        {"one value too short", levels(100, {{40, 59}}), 5, standard, {}},
        {"0.3 s needs 6 values, and the margins eat it", levels(100, {{40, 46}}), 5, {-45, 0.3, 0.25}, {}},
        {"0.3 s without margins", levels(100, {{40, 46}}), 5, {-45, 0.3, 0}, {{2.0, 2.3}}},
        {"leading quiet goes whole", levels(100, {{0, 30}}), 5, standard, {{0, 1.25}}},
        {"trailing quiet goes to the duration", levels(100, {{80, 100}}), 5.2, standard, {{4.25, 5.2}}},
        {"two pauses in order", levels(200, {{20, 50}, {120, 160}}), 10, standard, {{1.25, 2.25}, {6.25, 7.75}}},
        {"the end is capped at the duration", levels(100, {{40, 80}}), 3, standard, {{2.25, 3}}},
        {"a pause past the duration yields nothing", levels(100, {{60, 80}}), 3, standard, {}},
        {"a value at the threshold is not quiet", levels(100, {{40, 60}}), 5, {-60, 1.0, 0.25}, {}},
        {"quiet throughout: nothing is cut", levels(100, {{0, 100}}), 5, standard, {}},
        {"no values", levels(0, {}), 5, standard, {}},
        {"window 0", levels(100, {{40, 60}}, 0), 5, standard, {}},
        {"negative window", levels(100, {{40, 60}}, -0.05), 5, standard, {}},
        {"NaN window", levels(100, {{40, 60}}, nan), 5, standard, {}},
        {"a pause no count can hold", levels(100, {{40, 60}}), 5, {-45, 1e300, 0.25}, {}},
        {"NaN minimum: one value is enough", levels(100, {{40, 41}}), 5, {-45, nan, 0}, {{2.0, 2.05}}},
    };
    for (const Case& c : cases) {
        auto cuts = find_blanks(c.loudness, c.duration, c.params);
        // Fatal on a mismatch, as the loop below indexes both lists by the same i.
        ASSERT_EQ(cuts.size(), c.cuts.size()) << c.what;
        for (size_t i = 0; i < cuts.size(); ++i) {
            EXPECT_NEAR(cuts[i].start, c.cuts[i].start, 1e-9) << c.what;
            EXPECT_NEAR(cuts[i].end, c.cuts[i].end, 1e-9) << c.what;
            // A newly found pause is to be cut until someone chooses to keep it.
            EXPECT_FALSE(cuts[i].keep) << c.what;
        }
    }
    // Leading quiet starts at exactly 0 and trailing quiet ends at exactly the duration.
    auto edges = find_blanks(levels(100, {{0, 30}, {80, 100}}), 5.123, standard);
    // The trailing end is the duration itself, 5.123, rather than the 5.0 that 100 values of 0.05
    // s add up to.
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_EQ(edges[0].start, 0.0);
    EXPECT_EQ(edges[1].end, 5.123);
}

TEST(Blanks, KeptChoicesCarryOver) {
    // Window 0.1 s: quiet 10.5..11.8 and 20.2..21.1.
    Loudness l = levels(300, {{105, 118}, {202, 211}}, 0.1);
    const std::vector<Cut> current{{10, 12, true}, {20, 21, false}};
    // The midpoint of each new cut decides. 10.5 to 11.8 has its midpoint at 11.15, inside the
    // kept 10 to 12, so it is kept too. The midpoint 20.65 lies inside 20 to 21, but that cut was
    // not kept.
    auto cuts = detect_blank_cuts(current, l, 30, {-45, 0.1, 0});
    ASSERT_EQ(cuts.size(), 2u);
    EXPECT_NEAR(cuts[0].start, 10.5, 1e-9);
    EXPECT_NEAR(cuts[0].end, 11.8, 1e-9);
    EXPECT_TRUE(cuts[0].keep);
    EXPECT_NEAR(cuts[1].start, 20.2, 1e-9);
    EXPECT_FALSE(cuts[1].keep);
    // A kept cut whose end is the new midpoint does not hold it.
    auto edge = detect_blank_cuts({{0, 11.15, true}}, l, 30, {-45, 0.1, 0});
    EXPECT_FALSE(edge[0].keep);
    // Old cuts are only a source of keep flags; without a newly found pause they do not come back.
    EXPECT_TRUE(detect_blank_cuts(current, levels(0, {}), 30, {-45, 0.1, 0}).empty());
}

TEST(Blanks, NoiseFloor) {
    auto floor_of = [](std::vector<float> db) { return loudness_floor(Loudness{0.05, std::move(db)}); };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<float> db;
        std::optional<float> floor;
    };
    // The floor is the value at index n / 10, rounded down, of the counted values in ascending
    // order: index 0 for 5 values, 1 for 10 and 2 for 25.
    std::vector<float> ten, twenty_five, mixed;
    for (int i = 0; i < 10; ++i) ten.push_back(-50.0f + static_cast<float>(i));
    for (int i = 0; i < 25; ++i) twenty_five.push_back(-30.0f - static_cast<float>(i));
    // Alternates silence with -70 to -66. Only five values count, so the result is the smallest,
    // -70; counting the silence as well would give -180.
    for (int i = 0; i < 5; ++i) mixed.insert(mixed.end(), {-180.0f, -70.0f + static_cast<float>(i)});
    const Case cases[] = {
        {"five values: the smallest", {-10, -40, -20, -30, -35}, -40.0f},
        {"ten values: the second smallest", ten, -49.0f},
        {"twenty-five values: the third smallest", twenty_five, -52.0f},
        {"silence is not counted", mixed, -70.0f},
        {"-100 is not counted", {-100, -100, -99.5f}, -99.5f},
        {"NaN is not counted", {nan, -60}, -60.0f},
        {"all silence", std::vector<float>(20, -180.0f), std::nullopt},
        {"no values", {}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(floor_of(c.db), c.floor) << c.what;
}

TEST(LoudnessFile, GoldenBytesAndReading) {
    // -60.000004 is the float next to -60, so it survives only if enough digits are written.
    Loudness l{0.05, {-180.0f, -42.5f, -3.1f, 0.0f, -60.000004f, -12.25f}};
    EXPECT_EQ(l.to_json(), data("loudness.json"));
    auto back = Loudness::parse(data("loudness.json"));
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, l);

    struct Case {
        const char* text;
        const char* error;
    };
    // Unknown keys, either key order and whole numbers are accepted. The messages name the type
    // each field needs: f32 for a level and f64 for the window.
    const Case cases[] = {
        {R"({"db": [-3, -180], "window": 1, "source": "screen.mov"})", nullptr},
        {R"({"window": 0.05, "db": []} )", nullptr},
        {R"({"window": 0.05})", "missing field `db` at line 1 column 16"},
        {R"({"db": []})", "missing field `window` at line 1 column 10"},
        {R"({"window": 0.05, "db": [-3, null]})", "invalid type: null, expected f32 at line 1 column 32"},
        {R"({"window": "0.05", "db": []})", "invalid type: string \"0.05\", expected f64 at line 1 column 17"},
        {R"({"window": 0.05, "db": [], "db": []})", "duplicate field `db` at line 1 column 31"},
        {R"([0.05])", "invalid length 1, expected struct Loudness with 2 elements at line 1 column 6"},
        {R"(7)", "invalid type: integer `7`, expected struct Loudness at line 1 column 1"},
    };
    for (const Case& c : cases) {
        auto r = Loudness::parse(c.text);
        if (!c.error) {
            EXPECT_TRUE(r.has_value()) << c.text << ": " << r.error().message;
            continue;
        }
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().message, c.error) << c.text;
    }

    fs::path dir = fresh_temp_dir("loudness_files");
    // A missing file gives no value here, unlike a loaded file with an empty db list.
    EXPECT_FALSE(Loudness::load(dir / "loudness.json").has_value());
    ASSERT_TRUE(base::write_file(dir / "loudness.json", l.to_json()));
    EXPECT_EQ(*Loudness::load(dir / "loudness.json"), l);
}

TEST(LoudnessFile, CutsWriteKeepOnlyWhenTrue) {
    Project p = Project::create(10, 640, 480, {});
    p.cuts = {{1, 2, false}, {3, 4, true}};
    std::string text = p.to_json();
    // The closing brace directly after `end` shows that the first cut has no `keep` key.
    EXPECT_NE(text.find("{\n      \"start\": 1.0,\n      \"end\": 2.0\n    }"), std::string::npos);
    EXPECT_NE(text.find("\"end\": 4.0,\n      \"keep\": true\n"), std::string::npos);
    auto back = Project::parse(text);
    ASSERT_TRUE(back.has_value());
    // The cut written without the key must read back as false for the lists to match.
    EXPECT_EQ(back->cuts, p.cuts);
}
