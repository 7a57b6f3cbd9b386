#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "core/chapters.hpp"

using namespace vesperlark::core;

namespace {

// A segment every 5 s, 4 s long, each with words of its own, up to the given length.
std::vector<Segment> talk(double length) {
    std::vector<Segment> out;
    for (int i = 0; i * 5.0 + 4 <= length; ++i)
        out.push_back({i * 5.0, i * 5.0 + 4, fmt::format("wordnumber{} says{}", i, i), std::nullopt});
    return out;
}

}  // namespace

TEST(Chapters, HowManyAndHowFarApart) {
    struct Case {
        const char* what;
        double length;
        std::vector<double> starts;
    };
    const Case cases[] = {
        {"600 s: 5 chapters at least 60 s apart", 600, {0, 60, 120, 180, 240}},
        {"300 s: round(2.5) is 3", 300, {0, 60, 120}},
        {"3000 s: 12 chapters at least 125 s apart",
         3000, {0, 125, 250, 375, 500, 625, 750, 875, 1000, 1125, 1250, 1375}},
        {"119 s: none", 119, {}},
    };
    for (const Case& c : cases) {
        auto chapters = suggest_chapters(talk(c.length), c.length);
        ASSERT_EQ(chapters.size(), c.starts.size()) << c.what;
        for (size_t i = 0; i < chapters.size(); ++i) EXPECT_EQ(chapters[i].start, c.starts[i]) << c.what;
    }
    auto chapters = suggest_chapters(talk(600), 600);
    EXPECT_EQ(chapters[0].title, "Wordnumber0 says0 wordnumber1 says1 wordnumber2 says2");
    EXPECT_EQ(chapters[1].title, "Wordnumber12 says12 wordnumber13 says13 wordnumber14 says14");

    // Only spoken segments count: three of them (and blank ones) give nothing.
    std::vector<Segment> few{{0, 50, "one", {}}, {100, 150, "two", {}}, {151, 152, "   ", {}}, {200, 290, "three", {}}};
    EXPECT_TRUE(suggest_chapters(few, 300).empty());
    // Only one start can be placed besides 0: nothing rather than two chapters.
    std::vector<Segment> short_talk{{0, 9, "alpha", {}}, {10, 19, "beta", {}}, {20, 29, "gamma", {}},
                                    {62, 65, "delta", {}}, {66, 129, "epsilon", {}}};
    EXPECT_TRUE(suggest_chapters(short_talk, 130).empty());
    EXPECT_TRUE(suggest_chapters({}, 0).empty());
}

TEST(Chapters, Scores) {
    std::vector<Segment> change{{100, 110, "alpha beta", Speaker::You}, {115, 120, "gamma delta", Speaker::Guest}};
    auto full = chapter_score(change, 60, 300, 1);
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->start, 115);
    EXPECT_DOUBLE_EQ(full->score, 1.1);

    std::vector<Segment> same;
    for (int i = 0; i < 40; ++i) same.push_back({i * 5.0, i * 5.0 + 5, "alpha alpha", Speaker::You});
    auto flat = chapter_score(same, 60, 200, 20);
    ASSERT_TRUE(flat.has_value());
    EXPECT_DOUBLE_EQ(flat->score, 0.0);

    struct Case {
        const char* what;
        size_t index;
        double spacing;
        double length;
        bool candidate;
    };
    const Case cases[] = {
        {"within spacing of the start", 11, 60, 200, false},   // starts at 55
        {"exactly spacing from the start", 12, 60, 200, true}, // starts at 60
        {"within spacing of the end", 29, 60, 200, false},     // starts at 145
        {"exactly spacing from the end", 28, 60, 200, true},   // starts at 140
        {"segment 0 never is one", 0, 0, 200, false},
        {"past the list", 40, 0, 200, false},
    };
    for (const Case& c : cases) EXPECT_EQ(chapter_score(same, c.spacing, c.length, c.index).has_value(), c.candidate) << c.what;

    // Words of 3 characters or fewer, and the case of letters, don't tell topics apart.
    std::vector<Segment> small{{0, 10, "the cat sat Alpha", {}}, {10, 20, "a dog ran ALPHA", {}}};
    EXPECT_DOUBLE_EQ(chapter_score(small, 5, 100, 1)->score, 0.0);
    // Pauses count up to 3 s; a window without words scores the whole topic part.
    std::vector<Segment> pause{{0, 10, "uno", {}}, {11.5, 20, "dos", {}}};
    EXPECT_DOUBLE_EQ(chapter_score(pause, 5, 100, 1)->score, 0.6 + 0.4 * 0.5);
}

TEST(Chapters, Titles) {
    struct Case {
        const char* text;
        const char* title;
    };
    const Case cases[] = {
        {"So um, well this is how we set up the project today", "This is how we set up"},
        {"okay and", "Chapter"},
        {"", "Chapter"},
        {" ...!? ", "Chapter"},
        {"OK. Well, fine", "Chapter"},
        {"  . Second sentence here. Third", "Second sentence here"},
        {"hello, world: again; yes", "Hello world again yes"},
        {"So , um yes", "Um yes"},
        {"voil\u00e0 \u00e7a marche", "\u00c7a marche"},
        {"Alors donc mais bon c'est parti", "C'est parti"},
        {"\u00dfe ist gut", "SSe ist gut"},
        {"\u01c6emal here", "\u01c4emal here"},
        {"this\u3000is\u00a0wide", "This is wide"},
        {"ALRIGHT Right now we go", "We go"},
        {"Hello there! Not this one?", "Hello there"},
    };
    for (const Case& c : cases) EXPECT_EQ(chapter_title(c.text), c.title) << c.text;
}

TEST(Chapters, OnTheEditedTimeline) {
    struct Case {
        const char* what;
        std::vector<double> starts;
        std::vector<Range> kept;
        double speed;
        std::vector<double> placed;
    };
    const std::vector<Range> all{{0, 1000}};
    const Case cases[] = {
        {"the first at 0 whatever its start", {30, 60}, all, 1, {0, 60}},
        {"9.9 s after the last is dropped", {0, 9.9, 10}, all, 1, {0, 10}},
        {"exactly 10 s is kept", {0, 10, 20}, all, 1, {0, 10, 20}},
        {"at speed 2, 18 s of kept time lands 9 s later", {0, 18, 40}, all, 2, {0, 20}},
        {"mapped through the kept ranges", {0, 25, 30}, {{0, 10}, {20, 40}}, 1, {0, 15}},
        {"a speed of 0 counts as 1", {0, 18}, all, 0, {0, 18}},
        {"none", {}, all, 1, {}},
    };
    for (const Case& c : cases) {
        Transcript t{"en", "m", {}, {}};
        for (size_t i = 0; i < c.starts.size(); ++i) t.chapters.push_back({c.starts[i], fmt::format("C{}", i)});
        auto placed = chapters_on_timeline(t, c.kept, c.speed);
        ASSERT_EQ(placed.size(), c.placed.size()) << c.what;
        for (size_t i = 0; i < placed.size(); ++i) EXPECT_DOUBLE_EQ(placed[i].time, c.placed[i]) << c.what;
        if (!placed.empty()) {
            EXPECT_EQ(placed[0].title, "C0") << c.what;
        }
    }
}
