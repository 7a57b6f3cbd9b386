/*
 * Pins down the text and times that captions.hpp derives from a transcript: running text, SubRip
 * and WebVTT files, chapter lines, cues built from timed words, and segments moved to the edited
 * timeline or to frame starts. The tests walk tables of cases and print a row's name or input when
 * it fails. Expected strings are written out in full, so a changed blank or newline fails here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/unicode.hpp"
#include "core/captions.hpp"

using namespace vesperlark::core;

namespace {

using S = std::optional<Speaker>;

Transcript of(std::vector<Segment> segments) { return {"en", "m", std::move(segments), {}}; }

}  // namespace

TEST(Captions, PlainText) {
    struct Case {
        const char* what;
        std::vector<Segment> segments;
        const char* text;
    };
    // A paragraph opens at a pause over 2 s, here 3.1 - 1 = 2.1, or at a change of speaker. Names
    // need two different speakers in the transcript: You next to an unnamed segment still breaks
    // the paragraph but prints no name.
    const Case cases[] = {
        {"joined by a blank", {{0, 1, "Hello", {}}, {1.5, 2, "world", {}}}, "Hello world"},
        {"a pause over 2 s opens a paragraph", {{0, 1, "Hello", {}}, {3.1, 4, "world", {}}}, "Hello\n\nworld"},
        {"exactly 2 s does not", {{0, 1, "Hello", {}}, {3, 4, "world", {}}}, "Hello world"},
        {"two speakers are named", {{0, 1, "Hello", Speaker::You}, {1.5, 2, "world", Speaker::Guest}},
         "You: Hello\n\nGuest: world"},
        {"same speaker continues", {{0, 1, "Hi", Speaker::You}, {1, 2, "there", Speaker::You}, {2, 3, "yes", Speaker::Guest}},
         "You: Hi there\n\nGuest: yes"},
        {"one speaker: no names", {{0, 1, "Hello", Speaker::You}, {1.5, 2, "world", Speaker::You}}, "Hello world"},
        {"speaker and none differ, without names",
         {{0, 1, "Hello", Speaker::You}, {1.5, 2, "world", std::nullopt}}, "Hello\n\nworld"},
        {"a blank segment changes nothing", {{0, 1, "Hello", {}}, {1, 10, " \u3000\t", {}}, {2.5, 3, "world", {}}},
         "Hello world"},
        {"texts are trimmed", {{0, 1, "\n Hello \u00a0", {}}, {1, 2, " world\t", {}}}, "Hello world"},
        {"nothing", {}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(of(c.segments).plain_text(), c.text) << c.what;
}

TEST(Captions, SubRipAndWebVtt) {
    struct Case {
        const char* what;
        std::vector<Segment> segments;
        const char* srt;
        const char* vtt;
    };
    // 61.5 s is 1 min 1.5 s, and 3725.25 s is 1 h 2 min 5.25 s. SubRip's numbers count only the
    // cues written. NaN is written as 0, and an infinite end as 18446744073709551615 ms, the
    // largest unsigned 64-bit number, which explains the long hour figure. An end before its start
    // is kept: 12.5 ms becomes 13 while 0.4 ms becomes 0.
    const Case cases[] = {
        {"one segment over an hour", {{61.5, 3725.25, " Hi ", {}}},
         "1\n00:01:01,500 --> 01:02:05,250\nHi\n\n", "WEBVTT\n\n00:01:01.500 --> 01:02:05.250\nHi\n\n"},
        {"a negative start and 100 hours", {{-3, 360000, "Long", {}}},
         "1\n00:00:00,000 --> 100:00:00,000\nLong\n\n", "WEBVTT\n\n00:00:00.000 --> 100:00:00.000\nLong\n\n"},
        {"an empty first segment is not numbered", {{0, 1, "  ", {}}, {1, 2, "Two", {}}},
         "1\n00:00:01,000 --> 00:00:02,000\nTwo\n\n", "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nTwo\n\n"},
        {"two speakers are labelled", {{0, 1, "Hi", Speaker::You}, {1, 2, "Yo", Speaker::Guest}, {2, 3, "So", {}}},
         "1\n00:00:00,000 --> 00:00:01,000\n[You] Hi\n\n2\n00:00:01,000 --> 00:00:02,000\n[Guest] Yo\n\n"
         "3\n00:00:02,000 --> 00:00:03,000\nSo\n\n",
         "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\n[You] Hi\n\n00:00:01.000 --> 00:00:02.000\n[Guest] Yo\n\n"
         "00:00:02.000 --> 00:00:03.000\nSo\n\n"},
        {"one speaker is not labelled", {{0, 1, "Hi", Speaker::You}, {1, 2, "Yo", Speaker::You}},
         "1\n00:00:00,000 --> 00:00:01,000\nHi\n\n2\n00:00:01,000 --> 00:00:02,000\nYo\n\n",
         "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nHi\n\n00:00:01.000 --> 00:00:02.000\nYo\n\n"},
        {"milliseconds round halves away from zero", {{0.0125, 0.0004, "x", {}}},
         "1\n00:00:00,013 --> 00:00:00,000\nx\n\n", "WEBVTT\n\n00:00:00.013 --> 00:00:00.000\nx\n\n"},
        {"not finite times", {{std::nan(""), std::numeric_limits<double>::infinity(), "x", {}}},
         "1\n00:00:00,000 --> 5124095576030:25:51,615\nx\n\n", "WEBVTT\n\n00:00:00.000 --> 5124095576030:25:51.615\nx\n\n"},
        {"nothing", {}, "", "WEBVTT\n\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(write_srt(c.segments), c.srt) << c.what;
        EXPECT_EQ(write_vtt(c.segments), c.vtt) << c.what;
    }
    // The flag asks for the label, but a segment without a speaker has none to show.
    EXPECT_EQ(segment_line({0, 1, " Hi ", Speaker::Guest}, true), "[Guest] Hi");
    EXPECT_EQ(segment_line({0, 1, " Hi ", Speaker::Guest}, false), "Hi");
    EXPECT_EQ(segment_line({0, 1, " Hi ", std::nullopt}, true), "Hi");
}

TEST(Captions, ClockAndChapterLines) {
    struct Case {
        double t;
        const char* clock;
    };
    // Seconds are cut, not rounded, so 59.9 stays 0:59. Minutes get a leading zero only behind an
    // hour: 36061 s is 10 h 1 min 1 s, 10:01:01. Negative and NaN times read 0:00.
    const Case cases[] = {{59.9, "0:59"}, {60, "1:00"},     {3599.99, "59:59"}, {3600, "1:00:00"},
                          {-5, "0:00"},   {95.5, "1:35"},   {360000, "100:00:00"}, {std::nan(""), "0:00"},
                          {601, "10:01"}, {36061, "10:01:01"}};
    for (const Case& c : cases) EXPECT_EQ(format_clock(c.t), c.clock) << c.t;
    const std::vector<PlacedChapter> chapters{{"Intro", 0}, {"Setup", 95.5}};
    EXPECT_EQ(chapter_lines(chapters), "0:00 Intro\n1:35 Setup\n");
    EXPECT_EQ(chapter_lines({}), "");
}

TEST(Captions, CuesFromTimedWords) {
    auto words = [](std::vector<std::tuple<const char*, double, double>> list) {
        std::vector<TimedWord> out;
        for (auto [t, s, e] : list) out.push_back({t, s, e});
        return out;
    };
    struct Want {
        const char* text;
        double start;
        double end;
    };
    const std::string long_word(43, 'x');
    struct Case {
        const char* what;
        std::vector<TimedWord> words;
        std::vector<Want> cues;
    };
    // A cue closes after a sentence's end once it is long enough, 15 characters here but not 12;
    // at a pause over 0.8 s, as 1.4 - 0.5 = 0.9; or when the next word would stretch it past 7 s,
    // as "h" would from 0 to 7.1. Where "b" ends at 2, inside "a", the cue keeps the later end, 3.
    const Case cases[] = {
        {"a 12-character sentence takes the next word", words({{"Hello", 0, 0.4}, {"world.", 0.5, 0.9}, {"Next", 1, 1.2}}),
         {{"Hello world. Next", 0, 1.2}}},
        {"a 15-character sentence closes", words({{"Hello,", 0, 0.4}, {"friends.", 0.5, 0.9}, {"Next", 1, 1.2}}),
         {{"Hello, friends.", 0, 0.9}, {"Next", 1, 1.2}}},
        {"a pause over 0.8 s closes", words({{"one", 0, 0.5}, {"two", 1.4, 1.6}, {"three", 2.4, 2.6}}),
         {{"one", 0, 0.5}, {"two three", 1.4, 2.6}}},
        {"more than 7 s closes", words({{"a", 0, 0.5}, {"b", 1, 1.5}, {"c", 2, 2.5}, {"d", 3, 3.5}, {"e", 4, 4.5},
                                        {"f", 5, 5.5}, {"g", 6, 6.5}, {"h", 6.6, 7.1}}),
         {{"a b c d e f g", 0, 6.5}, {"h", 6.6, 7.1}}},
        {"blank words are skipped and words trimmed", words({{"  ", 0, 1}, {" hi ", 1, 1.2}, {"\tthere", 1.3, 1.5}}),
         {{"hi there", 1, 1.5}}},
        {"the end never moves back", words({{"a", 0, 3}, {"b", 1, 2}}), {{"a b", 0, 3}}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        auto cues = caption_cues(c.words, 42);
        ASSERT_EQ(cues.size(), c.cues.size()) << c.what;
        for (size_t i = 0; i < cues.size(); ++i) {
            EXPECT_EQ(cues[i].text, c.cues[i].text) << c.what;
            // Exact equality works because a cue takes over its first word's start and its words'
            // latest end unchanged.
            EXPECT_EQ(cues[i].start, c.cues[i].start) << c.what;
            EXPECT_EQ(cues[i].end, c.cues[i].end) << c.what;
            EXPECT_FALSE(cues[i].speaker.has_value());
        }
    }
    // The limit counts characters, not bytes: 42 'é' (84 bytes) fit, a 43rd does not.
    std::vector<TimedWord> letters;
    // Letters 0.1 s apart, done at 2.15 s, leave the length as the only reason to break. The 22nd
    // would make 22 letters + 21 blanks = 43. Counted in bytes, the first cue would stop at 14
    // letters, 28 + 13 = 41.
    for (int i = 0; i < 22; ++i) letters.push_back({"\u00e9", i * 0.1, i * 0.1 + 0.05});
    auto cues = caption_cues(letters, 42);
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(base::count_chars(cues[0].text), 41u);  // 21 letters and 20 blanks
    // A word longer than the limit is a cue of its own.
    auto alone = caption_cues(words({{"a", 0, 0.1}, {long_word.c_str(), 0.2, 0.3}, {"b", 0.4, 0.5}}), 42);
    ASSERT_EQ(alone.size(), 3u);
    EXPECT_EQ(alone[1].text, long_word);
}

TEST(Captions, SegmentsOnTheEditedTimeline) {
    const Transcript t = of({{0, 1, "a", Speaker::You}, {11, 12, "b", {}}, {19.9, 20.1, "c", {}}, {25, 25.25, "d", {}},
                             {30, 31, "e", {}}});
    const std::vector<Range> kept{{0, 10}, {20, 40}};
    struct Case {
        double speed;
        std::vector<std::pair<double, double>> times;
    };
    // Second 25 lies 5 s into the second kept range, after 10 kept seconds, so it lands at 15, or
    // at 7.5 at speed 2. "b" falls in the cut and "c" has only 0.1 s kept, so both go. "d" lasts
    // 0.125 s at speed 2 and stays, since the 0.2 s minimum counts kept time before the speed. A
    // speed that isn't a positive number counts as 1.
    const Case cases[] = {
        {1, {{0, 1}, {15, 15.25}, {20, 21}}},
        {2, {{0, 0.5}, {7.5, 7.625}, {10, 10.5}}},
        {0, {{0, 1}, {15, 15.25}, {20, 21}}},
        {-1, {{0, 1}, {15, 15.25}, {20, 21}}},
        {std::nan(""), {{0, 1}, {15, 15.25}, {20, 21}}},
    };
    for (const Case& c : cases) {
        auto placed = segments_on_timeline(t, kept, c.speed);
        ASSERT_EQ(placed.size(), c.times.size()) << c.speed;
        for (size_t i = 0; i < placed.size(); ++i) {
            EXPECT_NEAR(placed[i].start, c.times[i].first, 1e-9) << c.speed;
            EXPECT_NEAR(placed[i].end, c.times[i].second, 1e-9) << c.speed;
        }
        EXPECT_EQ(placed[0].speaker, S(Speaker::You));
        EXPECT_EQ(placed[1].text, "d");
    }
    // Exactly 0.2 s of kept time stays; a segment wholly in cut-out time goes.
    EXPECT_EQ(segments_on_timeline(of({{0, 0.2, "x", {}}}), kept, 1).size(), 1u);
    EXPECT_TRUE(segments_on_timeline(of({{12, 18, "x", {}}}), kept, 1).empty());
}

TEST(Captions, TimesOnTheFrameTheyFallIn) {
    struct Case {
        double t;
        uint32_t fps;
        double written;  // the time written: the frame's start, to the millisecond not after it
    };
    // The frame number is the time multiplied by the rate, cut down: 0.68 * 30 = 20.4 is frame 20,
    // which starts at 0.6667 s. That is cut to 0.666, as 0.667 would already lie behind the
    // frame's start.
    const Case cases[] = {
        {20.0 / 30, 30, 0.666},  // frame 20's own start, which rounding would put after it
        {0.68, 30, 0.666},       // inside frame 20
        {0.6999, 30, 0.666},     // still frame 20
        {0.7, 30, 0.7},          // frame 21
        {1.0 / 60, 60, 0.016},
        {2.5, 30, 2.5},
        {0, 30, 0},
        {-1, 30, 0},
        {0.6667, 0, 0.6667},  // no frame rate: as it is
    };
    for (const Case& c : cases) {
        auto placed = segments_on_frames(std::vector<Segment>{{c.t, c.t + 1, "x", {}}}, c.fps);
        ASSERT_EQ(placed.size(), 1u);
        EXPECT_NEAR(placed[0].start, c.written, 1e-9) << c.t << " at " << c.fps;
    }
    // In the SubRip text the start is that millisecond: 20 / 30 s is written 00:00:00,666.
    auto srt = write_srt(segments_on_frames(std::vector<Segment>{{20.0 / 30, 1.5, "Hi", {}}}, 30));
    // The writer's own rounding must not undo this. The end, 1.5 s, is the start of frame 45 and
    // stays put.
    EXPECT_EQ(srt, "1\n00:00:00,666 --> 00:00:01,500\nHi\n\n");
}
