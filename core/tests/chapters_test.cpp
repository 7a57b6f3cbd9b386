/*
 * Checks how chapters are suggested, scored, titled and moved to the edited timeline. A slow
 * reference works out the suggestions from plain rules, and random transcripts must give the same
 * chapters and scores there and in the library. Tables of worked cases then fix the counts,
 * distances, scores and titles themselves. The reference calls the library's chapter_title, so
 * only the title cases judge that function.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "core/chapters.hpp"
#include "core/float_rules.hpp"

using namespace vesperlark::core;

namespace {

// A segment every 5 s, 4 s long, each with words of its own, up to the given length.
std::vector<Segment> talk(double length) {
    std::vector<Segment> out;
    for (int i = 0; i * 5.0 + 4 <= length; ++i)
        out.push_back({i * 5.0, i * 5.0 + 4, fmt::format("wordnumber{} says{}", i, i), std::nullopt});
    return out;
}

// The suggestion as its rules read, every window's words counted afresh for every candidate:
// the judge of the faster sweep in the library.
namespace reference {

using WordCounts = std::map<std::string, double, std::less<>>;

// Counts the words of segments that overlap the window from lo to hi. A segment that only reaches
// into it counts with its whole text.
WordCounts counts(std::span<const Segment> spoken, double lo, double hi) {
    WordCounts out;
    for (const Segment& segment : spoken) {
        // Written as a negation so that a NaN time, for which > and < are both false, leaves the
        // segment out.
        if (!(segment.end > lo && segment.start < hi)) continue;
        std::u32string run;
        auto flush = [&] {
            std::string word = base::to_lower(base::encode_utf8(run));
            if (base::count_chars(word) > 3) out[word] += 1;
            run.clear();
        };
        for (char32_t c : base::decode_utf8(segment.text)) {
            if (base::is_alphabetic(c) || base::is_numeric(c)) run.push_back(c);
            else flush();
        }
        // A text that ends in a letter still has its last word in run.
        flush();
    }
    return out;
}

double length_of(const WordCounts& counts) {
    double sum = 0;
    for (const auto& [word, n] : counts) sum += n * n;
    return std::sqrt(sum);
}

// Scores segment i as a chapter start: up to 0.6 for a change of topic, up to 0.4 for the pause
// before it and 0.1 for a new speaker, 1.1 at most. The topic part is 0.6 times one minus the
// cosine of the word counts 60 s before and after.
std::optional<ChapterCandidate> score(std::span<const Segment> spoken, double spacing, double length, size_t i) {
    if (i == 0 || i >= spoken.size()) return std::nullopt;
    const double s = spoken[i].start;
    // A NaN start passes, since both comparisons are false; suggest drops it later by its distance
    // test.
    if (s < spacing || length - s < spacing) return std::nullopt;
    WordCounts before = counts(spoken, s - 60, s), after = counts(spoken, s, s + 60);
    // With no words on one side there is no cosine, and the division below would be 0 / 0; such a
    // start gets the full topic part.
    double topic = 0.6;
    if (!before.empty() && !after.empty()) {
        double dot = 0;
        for (const auto& [word, n] : before)
            if (auto it = after.find(word); it != after.end()) dot += n * it->second;
        topic = 0.6 * (1 - dot / (length_of(before) * length_of(after)));
    }
    const Segment& previous = spoken[i - 1];
    // Overlapping segments give a negative pause, which counts as 0; 1.5 s counts as half.
    double pause = clamp_to(s - previous.end, 0.0, 3.0) / 3;
    return ChapterCandidate{s, topic + 0.4 * pause + (spoken[i].speaker != previous.speaker ? 0.1 : 0.0)};
}

std::vector<Chapter> suggest(std::span<const Segment> segments, double length) {
    std::vector<Segment> spoken;
    for (const Segment& s : segments)
        if (!base::trim(s.text).empty()) spoken.push_back(s);
    if (length < 120 || spoken.size() <= 3) return {};
    // One chapter per 120 s, from 3 to 12: 600 s gives 5, and 3000 s gives 25, held to 12. The
    // spacing is half an even share, at least 60 s: 3000 / 24 = 125.
    const uint64_t n = std::clamp<uint64_t>(saturating_u64(std::round(length / 120)), 3, 12);
    const double spacing = max_of(length / (2 * static_cast<double>(n)), 60.0);
    std::vector<ChapterCandidate> candidates;
    for (size_t i = 1; i < spoken.size(); ++i)
        if (auto c = score(spoken, spacing, length, i)) candidates.push_back(*c);
    // Swapped arguments put the highest score first, and the stable sort keeps the earlier
    // candidate ahead on a tie. total_less orders NaN scores too, which plain < would not, and a
    // sort needs a consistent order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const ChapterCandidate& a, const ChapterCandidate& b) { return total_less(b.score, a.score); });
    std::vector<double> starts{0.0};
    for (const ChapterCandidate& c : candidates) {
        if (starts.size() >= n) break;
        // Best score first, a start is taken only if it is far enough from each one taken so far.
        // A NaN distance fails the test.
        if (std::all_of(starts.begin(), starts.end(), [&](double s) { return std::fabs(c.start - s) >= spacing; }))
            starts.push_back(c.start);
    }
    if (starts.size() <= 2) return {};
    std::stable_sort(starts.begin(), starts.end(), [](double a, double b) { return total_less(a, b); });
    std::vector<Chapter> chapters;
    for (size_t k = 0; k < starts.size(); ++k) {
        const double hi = k + 1 < starts.size() ? starts[k + 1] : length;
        std::string text;
        for (const Segment& s : spoken) {
            if (!(s.start >= starts[k] && s.start < hi)) continue;
            if (!text.empty()) text += ' ';
            text += base::trim(s.text);
        }
        chapters.push_back({starts[k], chapter_title(text)});
    }
    return chapters;
}

}  // namespace reference

// Segments as no transcription would write them but a hand-edited transcript.json may hold:
// out of order, overlapping, ending before they start, repeating starts, blank, words of a
// small vocabulary in both cases and scripts, and now and then a time that is not a number.
std::vector<Segment> random_segments(std::mt19937_64& rng, size_t count, double length) {
    const char* vocabulary[] = {"alpha", "Beta", "gamma", "DELTA", "the", "cat", "\u00e9t\u00e9s", "stra\u00dfe",
                                "\u6f22\u5b57\u304b\u306a", "1234", "x9y8", "  ", ".", "omega"};
    std::uniform_real_distribution<double> at(-10, length + 10), span(-2, 40), unit(0, 1);
    std::uniform_int_distribution<size_t> word(0, std::size(vocabulary) - 1), words(0, 6);
    std::vector<Segment> segments;
    for (size_t i = 0; i < count; ++i) {
        // About one segment in five repeats the start before it. Other starts fall on quarter
        // seconds and spans on half seconds, so times often meet each other and the window edges
        // exactly.
        double start = unit(rng) < 0.2 && !segments.empty() ? segments.back().start : std::round(at(rng) * 4) / 4;
        double end = start + std::round(span(rng) * 2) / 2;
        if (unit(rng) < 0.02) (unit(rng) < 0.5 ? start : end) = std::numeric_limits<double>::quiet_NaN();
        std::string text;
        for (size_t w = words(rng); w > 0; --w) text += std::string(vocabulary[word(rng)]) + (unit(rng) < 0.5 ? " " : ",");
        std::optional<Speaker> speaker;
        if (double u = unit(rng); u < 0.4) speaker = Speaker::You;
        else if (u < 0.8) speaker = Speaker::Guest;
        segments.push_back({start, end, std::move(text), speaker});
    }
    // About half the lists are put in order of start, the rest stay as drawn. NaN starts need
    // total_less here as well.
    if (unit(rng) < 0.5)
        std::sort(segments.begin(), segments.end(), [](const Segment& a, const Segment& b) { return total_less(a.start, b.start); });
    return segments;
}

}  // namespace

TEST(Chapters, TheSweepAgreesWithCountingEveryWindowAfresh) {
    // A fixed seed, so a failing round can be run again.
    std::mt19937_64 rng(20261226);
    std::uniform_real_distribution<double> lengths(100, 2000);
    std::uniform_int_distribution<size_t> counts(0, 250);
    size_t with_chapters = 0;
    for (int round = 0; round < 200; ++round) {
        const double length = std::round(lengths(rng));
        const std::vector<Segment> segments = random_segments(rng, counts(rng), length);
        const std::vector<Chapter> expected = reference::suggest(segments, length);
        ASSERT_EQ(suggest_chapters(segments, length), expected) << "round " << round;
        with_chapters += !expected.empty();

        std::vector<Segment> spoken;
        for (const Segment& s : segments)
            if (!base::trim(s.text).empty()) spoken.push_back(s);
        // A few segments of each round: the reference's score is linear in the segments.
        std::vector<size_t> some{0, 1, spoken.size()};
        std::uniform_int_distribution<size_t> any(0, spoken.size());
        for (int k = 0; k < 6; ++k) some.push_back(any(rng));
        for (double spacing : {0.0, 60.0}) {
            for (size_t i : some) {
                auto got = chapter_score(spoken, spacing, length, i);
                auto want = reference::score(spoken, spacing, length, i);
                ASSERT_EQ(got.has_value(), want.has_value()) << "round " << round << ", segment " << i;
                if (!got) continue;
                // Exactly the same numbers, a start that is not a number included.
                EXPECT_EQ(total_order_key(got->start), total_order_key(want->start)) << "round " << round << ", " << i;
                EXPECT_EQ(total_order_key(got->score), total_order_key(want->score)) << "round " << round << ", " << i;
            }
        }
    }
    // Empty lists would agree as well, so the comparison means something only if enough rounds
    // give chapters.
    EXPECT_GT(with_chapters, 40u) << "the rounds should mostly give chapters";
}

TEST(Chapters, HowManyAndHowFarApart) {
    struct Case {
        const char* what;
        double length;
        std::vector<double> starts;
    };
    // talk gives each segment words of its own and a pause of 1 s, so the scores tie and the
    // earliest start that keeps the distance wins. That bunches the chapters at the front: in 600
    // s the last one starts at 240.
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
    // Six words make a title, here from three segments. The chapter at 60 s opens with segment 60
    // / 5 = 12.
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
    // No shared words gives 0.6, a pause of 5 s is held to 3 and gives 0.4, and the new speaker
    // adds 0.1.
    std::vector<Segment> change{{100, 110, "alpha beta", Speaker::You}, {115, 120, "gamma delta", Speaker::Guest}};
    auto full = chapter_score(change, 60, 300, 1);
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->start, 115);
    EXPECT_DOUBLE_EQ(full->score, 1.1);

    std::vector<Segment> same;
    // The same words on both sides make the cosine 1, and with no pause and one speaker nothing is
    // left to score.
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
    // Both words have three letters, so both windows are empty: 0.6, plus 0.4 * 1.5 / 3 = 0.2.
    EXPECT_DOUBLE_EQ(chapter_score(pause, 5, 100, 1)->score, 0.6 + 0.4 * 0.5);
}

TEST(Chapters, Titles) {
    struct Case {
        const char* text;
        const char* title;
    };
    // Filler words at the front are dropped, then up to six words of the first sentence that has
    // any stay, without punctuation and with a capital. "OK. Well, fine" gives the fallback
    // because its first sentence is all filler and the next isn't tried. In "So , um yes" the lone
    // comma ends the dropping, so "um" stays. A capital can take two letters: "ß" becomes "SS".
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
    // Each start is compared with the last one kept, on the finished timeline: 10 stays after 0
    // because 9.9 was dropped. At speed 2, 18 s lands at 9 and goes, while 40 lands at 20. With
    // the cut, 25 becomes 10 + 5 = 15, and 30 becomes 20, only 5 s later, and goes.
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
