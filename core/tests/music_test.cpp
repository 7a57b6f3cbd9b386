/*
 * Checks how songs are placed on the recording, how they are carried over to the edited timeline,
 * and how stretches of speech are found in loudness values. set_music_times and insert_music
 * change the list they are given, so the tables hand them a copy and compare the start and end
 * pairs that spans_of takes from it. music_on_timeline and voice_ranges work from a whole Project,
 * where removed ranges, cuts and speed shift the times.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json_value.hpp"
#include "core/music.hpp"

using namespace vesperlark::core;

namespace {

// File, name, offset into the file and volume are the same for each song made here, so the cases
// differ just in times and fade.
Music song(double start, double end, double fade = 0) { return {"music-a.mp3", "A", start, end, 0, 1, fade}; }

// Keeps the list's order, so comparing the spans also checks that the songs are still sorted as
// expected.
std::vector<std::pair<double, double>> spans_of(const std::vector<Music>& music) {
    std::vector<std::pair<double, double>> out;
    for (const Music& m : music) out.emplace_back(m.start, m.end);
    return out;
}

using Spans = std::vector<std::pair<double, double>>;

}  // namespace

// A moved song is held between its neighbours and the recording's ends and gets at least 0.5 s.
// With 12 s of recording, a start of 11.8 is pulled back to 11.5. Where the gap itself is smaller
// the song fills it: between songs ending at 5 and starting at 5.4, a request for 1 to 2 gives 5
// to 5.4.
TEST(Music, MovingASong) {
    struct Case {
        const char* what;
        std::vector<Music> music;
        // May lie past the list, as in the row with index 4 and one song; the list then stays as
        // it is.
        size_t index;
        double start;
        double end;
        double duration;
        Spans after;
    };
    const Case cases[] = {
        {"the only song near the end", {song(0, 5)}, 0, 10, 30, 12, {{10, 12}}},
        {"start held 0.5 s before the end", {song(0, 5)}, 0, 11.8, 30, 12, {{11.5, 12}}},
        {"the second starts where the first ends", {song(0, 5), song(10, 20)}, 1, 3, 15, 60, {{0, 5}, {5, 15}}},
        {"the first ends where the second starts", {song(0, 5), song(10, 20)}, 0, 2, 14, 60, {{2, 10}, {10, 20}}},
        {"at least 0.5 s", {song(0, 5)}, 0, 3, 2, 60, {{3, 3.5}}},
        {"a gap under 0.5 s is filled", {song(0, 5), song(5.2, 6), song(5.4, 9)}, 1, 1, 2, 60,
         {{0, 5}, {5, 5.4}, {5.4, 9}}},
        {"before 0", {song(3, 5)}, 0, -2, 1, 60, {{0, 1}}},
        {"an index past the list", {song(3, 5)}, 4, 0, 1, 60, {{3, 5}}},
    };
    for (const Case& c : cases) {
        std::vector<Music> music = c.music;
        set_music_times(music, c.index, c.start, c.end, c.duration);
        Spans got = spans_of(music);
        // Stops the test on a wrong count, since the loop below indexes both lists with the same
        // i.
        ASSERT_EQ(got.size(), c.after.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].first, c.after[i].first, 1e-12) << c.what;
            EXPECT_NEAR(got[i].second, c.after[i].second, 1e-12) << c.what;
        }
    }
}

// A song covers its start but not its end. At 3 the first song is over and the second begins, so
// the answer is index 1; at 9 the last one has ended and there is none.
TEST(Music, SongUnderThePlayhead) {
    const std::vector<Music> music{song(1, 3), song(3, 5), song(8, 9)};
    struct Case {
        double t;
        std::optional<size_t> index;
    };
    const Case cases[] = {{0.5, std::nullopt}, {1, 0}, {2.99, 0}, {3, 1}, {6, std::nullopt}, {8.5, 2}, {9, std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(music_index_at(music, c.t), c.index) << c.t;
}

// A new song ends the one playing at its start and is itself ended by the next song or the
// recording's end. It is refused if either the new song or the shortened one would get less than
// 0.5 s: starting at 4.2 inside a song from 4 would leave that song 0.2 s.
TEST(Music, Insertion) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::vector<Music> music;
        Music item;
        double duration;
        bool inserted;
        // Checked for refusals too. It is the number of songs that start at or before the new one:
        // 1 for 9.8 among starts 4 and 10.2.
        size_t position;
        Spans after;
    };
    const Case cases[] = {
        {"too soon after a playing song's start", {song(4, 10)}, song(4.2, 30), 60, false, 1, {{4, 10}}},
        {"a playing song ends at the new start", {song(4, 10)}, song(6, 26), 60, true, 1, {{4, 6}, {6, 26}}},
        {"ends where the next one starts", {song(4, 10), song(30, 40)}, song(6, 26 + 20), 60, true, 1,
         {{4, 6}, {6, 30}, {30, 40}}},
        {"an endless song is capped at the recording's end", {}, song(2, inf), 12, true, 0, {{2, 12}}},
        {"0.4 s of room is refused", {song(5, 8)}, song(4.6, 9), 60, false, 0, {{5, 8}}},
        {"exactly 0.5 s is accepted", {song(5, 8)}, song(4.5, 9), 60, true, 0, {{4.5, 5}, {5, 8}}},
        // Shortening the playing song would happen first; a refusal keeps it whole.
        {"refused after a playing song would have ended", {song(4, 10), song(10.2, 20)}, song(9.8, 30), 60, false, 1,
         {{4, 10}, {10.2, 20}}},
        {"same start goes after, inside the earlier song", {song(4, 10)}, song(4, 9), 60, false, 1, {{4, 10}}},
        {"past the recording's end", {}, song(11.8, 20), 12, false, 0, {}},
    };
    for (const Case& c : cases) {
        std::vector<Music> music = c.music;
        auto [inserted, position] = insert_music(music, c.item, c.duration);
        EXPECT_EQ(inserted, c.inserted) << c.what;
        EXPECT_EQ(position, c.position) << c.what;
        Spans got = spans_of(music);
        ASSERT_EQ(got.size(), c.after.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].first, c.after[i].first, 1e-12) << c.what;
            EXPECT_NEAR(got[i].second, c.after[i].second, 1e-12) << c.what;
        }
        // Compares the whole songs, not just their times, so a refusal may not leave any trace in
        // the list.
        if (!c.inserted) {
            EXPECT_EQ(music, c.music) << c.what;
        }
    }
}

TEST(Music, OnTheEditedTimeline) {
    Project p = Project::create(60, 1920, 1080, {});
    p.removed = {{10, 20}};
    // The third song lasts 1 s but asks for a 3 s fade. The fourth has a negative offset, a
    // negative volume and a NaN fade, and all three are expected to come out as 0.
    p.music = {song(0, 5, 1), song(12, 18), song(25, 26, 3), {"music-b.mp3", "B", 30, 40, -2, -0.5f, NAN}};
    auto tracks = music_on_timeline(p);
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks[0], (MusicTrack{0, 0, 5, 0, 1, 1, 1}));
    // The song inside the removed range is left out, and the next index still counts it.
    EXPECT_EQ(tracks[1], (MusicTrack{2, 15, 16, 0, 1, 0.5, 0.5}));
    // Ten seconds were removed before this song, so 30 to 40 becomes 20 to 30.
    EXPECT_EQ(tracks[2], (MusicTrack{3, 20, 30, 0, 0, 0, 0}));

    // At speed 2 the song at 15 to 16 plays from 7.5 to 8. Fades are capped at half the length
    // after the speed is applied: 0.5 s gives 0.25.
    p.speed = 2;
    auto fast = music_on_timeline(p);
    ASSERT_EQ(fast.size(), 3u);
    EXPECT_EQ(fast[1].at, 7.5);
    EXPECT_EQ(fast[1].until, 8);
    EXPECT_EQ(fast[1].fade_in, 0.25);

    p.removed = {{0, 60}};
    EXPECT_TRUE(music_on_timeline(p).empty());

    // Keys come out in alphabetical order. The float volume must read 0.8, without the extra
    // digits that widening it to double would show, and the whole number 3 keeps its ".0".
    auto json = base::json::to_compact(MusicTrack{2, 1.5, 4, 3, 0.8f, 0.25, 0.25}.to_json());
    EXPECT_EQ(json, R"({"at":1.5,"fade_in":0.25,"fade_out":0.25,"from":3.0,"index":2,"until":4.0,"volume":0.8})");
    // JSON has no NaN or infinity, so those become null while the index stays an integer.
    auto odd = MusicTrack{0, NAN, INFINITY, 0, NAN, 0, 0}.to_json();
    EXPECT_TRUE(odd.find("at")->is_null());
    EXPECT_TRUE(odd.find("until")->is_null());
    EXPECT_TRUE(odd.find("volume")->is_null());
    EXPECT_TRUE(odd.find("index")->is_integer());
}

TEST(Music, VoiceRanges) {
    // Builds count windows at -70 dB and raises the given runs to -20 dB. Both ends of a run are
    // included: {0, 4} with 0.1 s windows is speech from 0 to 0.5.
    auto loud = [](size_t count, std::vector<std::pair<size_t, size_t>> windows, double window = 0.1) {
        Loudness l{window, std::vector<float>(count, -70.0f)};
        for (auto [from, to] : windows)
            for (size_t i = from; i <= to; ++i) l.db[i] = -20.0f;
        return l;
    };
    // Longer than any of the recordings below, so that nothing is cut out and the spans end where
    // the loudness does.
    const std::vector<Range> all{{0, 100}};
    struct Case {
        const char* what;
        Loudness loudness;
        std::vector<Range> kept;
        double speed;
        std::vector<Range> spans;
    };
    // Runs are found in recording time, then mapped through the kept ranges and the speed. Windows
    // 30 to 34 are 3 to 3.5 s; with 2 to 3 cut out they land at 2 to 2.5, and at speed 2 with
    // nothing cut, at 1.5 to 1.75. One loud window of 0.1 s is dropped, two in a row count.
    const Case cases[] = {
        {"a 0.5 s gap is bridged", loud(40, {{0, 4}, {10, 14}}), all, 1, {{0, 1.5}}},
        {"a 0.8 s gap is not bridged, but merges on the timeline", loud(40, {{0, 4}, {13, 17}}), all, 1, {{0, 1.8}}},
        {"far apart", loud(60, {{0, 4}, {40, 44}}), all, 1, {{0, 0.5}, {4.0, 4.5}}},
        {"a single loud window is too short", loud(40, {{5, 5}}), all, 1, {}},
        {"at the threshold counts as loud", Loudness{0.1, {-45, -45}}, all, 1, {{0, 0.2}}},
        {"in cut-out time", loud(40, {{5, 8}}), {{0, 0.4}, {1, 4}}, 1, {}},
        {"mapped through kept ranges", loud(60, {{30, 34}}), {{0, 2}, {3, 6}}, 1, {{2, 2.5}}},
        {"at speed 2", loud(60, {{30, 34}}), all, 2, {{1.5, 1.75}}},
        {"no values", Loudness{0.05, {}}, all, 1, {}},
        {"no kept ranges", loud(40, {{0, 10}}), {}, 1, {}},
    };
    for (const Case& c : cases) {
        auto spans = speech_spans(c.loudness, -45, c.kept, c.speed);
        ASSERT_EQ(spans.size(), c.spans.size()) << c.what;
        for (size_t i = 0; i < spans.size(); ++i) {
            EXPECT_NEAR(spans[i].first, c.spans[i].first, 1e-9) << c.what;
            EXPECT_NEAR(spans[i].second, c.spans[i].second, 1e-9) << c.what;
        }
    }
    // Without blank cutting the threshold is -45 dB; with it, the pause threshold.
    Project p = Project::create(10, 640, 480, {});
    // Two seconds at -50 dB, between the two thresholds tried: too quiet for -45, loud enough for
    // -55.
    Loudness quiet_speech{0.1, std::vector<float>(20, -50.0f)};
    EXPECT_TRUE(voice_ranges(p, quiet_speech).empty());
    p.blanks = BlankParams{-55, 1, 0.25};
    p.cuts = {{0.5, 1.0, false}};
    auto spans = voice_ranges(p, quiet_speech);
    // The speech on either side of the cut meets at the seam, so it is one span and not two.
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_NEAR(spans[0].second, 1.5, 1e-9);  // 2 s of speech less the 0.5 s cut
}
