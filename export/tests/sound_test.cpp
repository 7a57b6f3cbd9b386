/*
 * Checks the ffmpeg filter graphs built for exported sound, mostly by comparing them with exact
 * strings, so a changed digit, label or filter order fails. Voice graphs cut, clean, join and
 * retime the recording's audio. Music graphs take such a voice graph, rename its final [aout] to
 * [voice] and mix the delayed pieces under it. The last two tests run real programs: one feeds
 * graphs to ffmpeg and measures how much sound comes out, the other decodes recordings into
 * loudness values.
 */
#include "export/sound.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "export/tests/export_test_support.hpp"

namespace ex = vesperlark::exporting;
namespace core = vesperlark::core;
using export_test::TempFolder;

namespace {

const std::vector<core::Range> two_ranges{{0, 5}, {7, 10}};
// Strength 0.5 lands midway between the 6 and 30 limits of nr, hence 18.0 in the expected graphs.
const ex::NoiseSettings half_noise{0.5f, -60.0f};

const std::string worked_example =
    "[1:a:0]aresample=async=1:first_pts=0,highpass=f=80,afftdn=nr=18.0:nf=-38.0,asplit=2[s0][s1];"
    "[s0]atrim=start=0.000000:end=5.025000,asetpts=PTS-STARTPTS,afade=t=in:d=0.010000[a0];"
    "[s1]atrim=start=6.975000:end=10.000000,asetpts=PTS-STARTPTS,afade=t=out:st=3.015000:d=0.010000[a1];"
    "[a0][a1]acrossfade=d=0.050000:c1=qsin:c2=qsin[aout]";

const core::MusicTrack example_piece{
    .index = 0, .at = 2, .until = 8, .from = 1.5, .volume = 0.8f, .fade_in = 1, .fade_out = 1};

TEST(SoundGraph, WorkedExampleWithNoiseReduction) {
    EXPECT_EQ(ex::crossfade_lengths(two_ranges), (std::vector<double>{0, 0.05, 0}));
    EXPECT_EQ(ex::sound_graph(two_ranges, true, 1.0, 1, half_noise), worked_example);
}

TEST(SoundGraph, WorkedExampleAtSpeedOneAndAHalf) {
    auto graph = ex::sound_graph(two_ranges, true, 1.5, 1, std::nullopt);
    ASSERT_TRUE(graph);
    EXPECT_EQ(*graph,
              "[1:a:0]aresample=async=1:first_pts=0,asplit=2[s0][s1];"
              "[s0]atrim=start=0.000000:end=5.025000,asetpts=PTS-STARTPTS,afade=t=in:d=0.010000[a0];"
              "[s1]atrim=start=6.975000:end=10.000000,asetpts=PTS-STARTPTS,afade=t=out:st=3.015000:d=0.010000[a1];"
              "[a0][a1]acrossfade=d=0.050000:c1=qsin:c2=qsin[acut];[acut]atempo=1.500000[aout]");
}

TEST(SoundGraph, WorkedExampleWithMusicAndDucking) {
    // The level 0.25 becomes a depth of 0.75. The span 3 to 4 gets a 0.3 second ramp outside each
    // end: full volume at 2.7, 0.625 at 2.85, 0.25 from 3 to 4, full again at 4.3. The second span
    // starts after the piece ends at 8, so it adds no term.
    ex::Ducking ducking{0.25f, {{3, 4}, {9.5, 9.8}}};
    auto graph = ex::music_filter(worked_example, 1, std::vector{example_piece}, ducking, 8);
    ASSERT_TRUE(graph);
    // Dropping six characters removes the closing [aout], which the music graph replaces with
    // [voice].
    EXPECT_EQ(*graph,
              worked_example.substr(0, worked_example.size() - 6) +
                  "[voice];[2:a:0]atrim=start=1.500000:duration=6.000000,asetpts=PTS-STARTPTS,afade=t=in:d=1.000000,"
                  "afade=t=out:st=5.000000:d=1.000000,volume=0.8000,adelay=delays=2000:all=1[m0];[m0]amix=inputs=1:"
                  "duration=longest:normalize=0,volume='1-0.7500*(clip(min((t-2.7000)/0.3,(4.3000-t)/0.3),0,1))':"
                  "eval=frame[music];[voice][music]amix=inputs=2:duration=first:normalize=0,apad,atrim=end=8.000000"
                  "[aout]");
}

TEST(SoundGraph, AtempoChains) {
    // A single atempo step stays within 0.5 to 2, so other speeds become a product: 3 = 2 × 1.5
    // and 0.3 = 0.5 × 0.6. Exactly 2 needs one step, while 4 needs two. Only the last factor is
    // printed with six decimals.
    const std::vector<std::pair<double, std::string>> cases{
        {3, "atempo=2,atempo=1.500000"},      {0.3, "atempo=0.5,atempo=0.600000"}, {4, "atempo=2,atempo=2.000000"},
        {0.25, "atempo=0.5,atempo=0.500000"}, {1.5, "atempo=1.500000"},            {2, "atempo=2.000000"},
    };
    for (const auto& [speed, chain] : cases) EXPECT_EQ(ex::atempo_chain(speed), chain) << speed;
}

TEST(SoundGraph, CrossfadeLengths) {
    struct Case {
        std::vector<core::Range> kept;
        std::vector<double> lengths;
    };
    // There is one more length than there are ranges: entry i joins range i-1 to range i, and the
    // outer two are 0. A short range caps both its joins at its own length, so 6 to 6.02 gives
    // 0.02, but not below 0.001, as 6 to 6.0005 shows.
    const std::vector<Case> cases{
        {{}, {0}},
        {{{0, 10}}, {0, 0}},
        {{{0, 5}, {6, 6.02}, {7, 10}}, {0, 0.02, 0.02, 0}},
        {{{0, 5}, {6, 6.0005}, {7, 10}}, {0, 0.001, 0.001, 0}},
        {{{0, 1}, {2, 3}, {4, 5}}, {0, 0.05, 0.05, 0}},
    };
    for (const Case& c : cases) {
        auto lengths = ex::crossfade_lengths(c.kept);
        ASSERT_EQ(lengths.size(), c.lengths.size());
        for (size_t i = 0; i < lengths.size(); ++i) EXPECT_NEAR(lengths[i], c.lengths[i], 1e-12) << i;
    }
}

TEST(SoundGraph, OneKeptRangeGetsBothFadesAndEndsInOut) {
    EXPECT_EQ(ex::voice_filter(std::vector<core::Range>{{1, 9}}, 1, std::nullopt),
              "[1:a:0]aresample=async=1:first_pts=0,asplit=1[s0];[s0]atrim=start=1.000000:end=9.000000,"
              "asetpts=PTS-STARTPTS,afade=t=in:d=0.010000,afade=t=out:st=7.990000:d=0.010000[aout]");
    // A piece shorter than two fades fades over half of it.
    EXPECT_EQ(ex::voice_filter(std::vector<core::Range>{{1, 1.01}}, 1, std::nullopt),
              "[1:a:0]aresample=async=1:first_pts=0,asplit=1[s0];[s0]atrim=start=1.000000:end=1.010000,"
              "asetpts=PTS-STARTPTS,afade=t=in:d=0.005000,afade=t=out:st=0.005000:d=0.005000[aout]");
}

TEST(SoundGraph, ThreeKeptRangesChainTheirCrossfades) {
    std::string graph = ex::voice_filter(std::vector<core::Range>{{0, 1}, {2, 3}, {4, 5}}, 1, std::nullopt);
    EXPECT_NE(graph.find(";[a0][a1]acrossfade=d=0.050000:c1=qsin:c2=qsin[j1];"
                         "[j1][a2]acrossfade=d=0.050000:c1=qsin:c2=qsin[aout]"),
              std::string::npos)
        << graph;
    // A middle piece is widened at both ends and has no fade of its own, since the crossfades on
    // either side do that work.
    EXPECT_NE(graph.find("[s1]atrim=start=1.975000:end=3.025000,asetpts=PTS-STARTPTS[a1]"), std::string::npos);
}

TEST(SoundGraph, WithoutCutsOnlyWhatIsNeeded) {
    const std::vector<core::Range> whole{{0, 10}};
    // An empty result means the sound needs no filtering. A speed within rounding of 1 counts as
    // 1, and so does NaN, which would otherwise end up in the filter text.
    EXPECT_EQ(ex::sound_graph(whole, false, 1.0, 1, std::nullopt), std::nullopt);
    EXPECT_EQ(ex::sound_graph(whole, false, 1.0000000005, 1, std::nullopt), std::nullopt);
    EXPECT_EQ(ex::sound_graph(whole, false, std::nan(""), 1, std::nullopt), std::nullopt);
    EXPECT_EQ(ex::sound_graph(whole, false, 1.0, 2, std::nullopt),
              "[1:a:0]aresample=async=1:first_pts=0[m0];[1:a:1]aresample=async=1:first_pts=0[m1];"
              "[m0][m1]amix=inputs=2:duration=longest:normalize=0[aout]");
    EXPECT_EQ(ex::sound_graph(whole, false, 1.0, 1, half_noise),
              "[1:a:0]aresample=async=1:first_pts=0,highpass=f=80,afftdn=nr=18.0:nf=-38.0[aout]");
    EXPECT_EQ(ex::sound_graph(whole, false, 2.0, 1, std::nullopt),
              "[1:a:0]aresample=async=1:first_pts=0,atempo=2.000000[aout]");
}

TEST(SoundGraph, NoiseSettingsAreLimited) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Out-of-range values are clamped: nr to 6 through 30, nf to -80 through -20. NaN passes
    // through ordinary comparisons, so it has its own rows: a NaN strength gives the lowest nr,
    // and a NaN floor gives the same nf as -60.
    const std::vector<std::pair<ex::NoiseSettings, std::string>> cases{
        {{0, -60}, "nr=6.0:nf=-38.0"},      {{1, -60}, "nr=30.0:nf=-38.0"},  {{2, -60}, "nr=30.0:nf=-38.0"},
        {{-1, -60}, "nr=6.0:nf=-38.0"},     {{nan, -60}, "nr=6.0:nf=-38.0"}, {{0.5f, -10}, "nr=18.0:nf=-20.0"},
        {{0.5f, -120}, "nr=18.0:nf=-80.0"}, {{0.5f, nan}, "nr=18.0:nf=-38.0"},
    };
    for (const auto& [noise, tail] : cases)
        EXPECT_EQ(ex::denoise_filter(1, noise), "[1:a:0]aresample=async=1:first_pts=0,highpass=f=80,afftdn=" + tail);
}

TEST(SoundGraph, MusicCases) {
    // Ducking with no span near any piece still sets the volume.
    auto far = ex::music_filter(std::nullopt, 1, std::vector{example_piece}, ex::Ducking{0.3f, {{9.5, 9.8}}}, 8);
    ASSERT_TRUE(far);
    EXPECT_NE(far->find("[m0]amix=inputs=1:duration=longest:normalize=0,volume='1':eval=frame[music];"),
              std::string::npos)
        << *far;
    // A recording with one stream and no voice graph of its own feeds the voice straight in.
    EXPECT_EQ(far->substr(0, 45), "[1:a:0]aresample=async=1:first_pts=0[voice];[");

    // Without sound: no voice and no final two-way mix.
    core::MusicTrack late{.index = 1, .at = 1.0006, .until = 3, .from = 0, .volume = 1, .fade_in = 0, .fade_out = 5};
    // The input number follows the piece's position in the list, not its index, so index 1 still
    // reads input 2. The 5 second fade is longer than the 1.9994 second piece, so its start is
    // held at 0 rather than going negative. The delay of 1000.6 ms rounds to 1001.
    auto silent = ex::music_filter(std::nullopt, 0, std::vector{late}, std::nullopt, 3);
    EXPECT_EQ(silent,
              "[2:a:0]atrim=start=0.000000:duration=1.999400,asetpts=PTS-STARTPTS,afade=t=out:st=0.000000:"
              "d=5.000000,volume=1.0000,adelay=delays=1001:all=1[m0];[m0]amix=inputs=1:duration=longest:"
              "normalize=0,apad,atrim=end=3.000000[aout]");

    // No pieces: the voice graph unchanged, none included.
    EXPECT_EQ(ex::music_filter(std::nullopt, 1, {}, std::nullopt, 3), std::nullopt);
    EXPECT_EQ(ex::music_filter(worked_example, 1, {}, std::nullopt, 3), worked_example);

    // Two pieces are inputs 2 and 3; a negative place is delayed by nothing.
    core::MusicTrack early{.index = 0, .at = -0.2, .until = 1, .from = 0, .volume = 0.5f};
    auto two = ex::music_filter(std::nullopt, 2, std::vector{early, late}, std::nullopt, 3);
    ASSERT_TRUE(two);
    EXPECT_NE(two->find("adelay=delays=0:all=1[m0];[3:a:0]"), std::string::npos) << *two;
    EXPECT_NE(two->find("[m0][m1]amix=inputs=2:duration=longest:normalize=0[music];[voice][music]"),
              std::string::npos);
}

TEST(SoundGraph, DuckTermsNearPieces) {
    std::vector<core::MusicTrack> pieces{example_piece};
    // A span counts if it overlaps the piece, 2 to 8, once widened by 0.3 on both sides. 1 to 1.8
    // reaches 2.1 and 8.2 to 9 starts at 7.9, so both stay; 8.3 to 9 only touches 8 and is
    // dropped.
    auto terms = ex::duck_terms(std::vector<core::Range>{{1, 1.8}, {8.2, 9}, {8.3, 9}, {0.05, 0.2}}, pieces, 0.3);
    ASSERT_EQ(terms.size(), 2u);
    EXPECT_EQ(terms[0], "clip(min((t-0.7000)/0.3,(2.1000-t)/0.3),0,1)");
    EXPECT_EQ(terms[1], "clip(min((t-7.9000)/0.3,(9.3000-t)/0.3),0,1)");
}

TEST(SoundGraph, MusicFilePathsFollowTheIndex) {
    std::vector<core::Music> music{{.file = "a.m4a"}, {.file = "b.mp3"}};
    std::vector<core::MusicTrack> pieces{{.index = 1}, {.index = 0}};
    // Paths come out in the order of the pieces, which must match the input numbers the music
    // graph uses.
    EXPECT_EQ(ex::music_file_paths(pieces, "/takes/Demo", music),
              (std::vector<std::filesystem::path>{"/takes/Demo/b.mp3", "/takes/Demo/a.m4a"}));
}

// Every kind of graph is one ffmpeg takes, with the inputs the export gives it, and its sound
// lasts as long as the graph says.
TEST(SoundGraph, FfmpegAcceptsTheGraphs) {
    TempFolder folder("graphs");
    export_test::make_recording(folder / "one.mov", {.width = 64, .height = 36, .fps = 10, .seconds = 10});
    export_test::make_recording(folder / "two.mov",
                                {.width = 64, .height = 36, .fps = 10, .seconds = 10, .sound_streams = 2});
    export_test::make_song(folder / "song.m4a", 8);
    export_test::make_song(folder / "song2.m4a", 8, 880);

    core::MusicTrack second{.index = 1, .at = 0.5, .until = 2.5, .from = 0.25, .volume = 1.2f, .fade_in = 0.5};
    ex::Ducking ducking{0.25f, {{3, 4}, {9.5, 9.8}}};
    const std::vector<core::Range> four{{0, 1}, {2, 3}, {4, 4.02}, {5, 9}};
    const std::vector<core::Range> whole{{0, 10}};
    struct Case {
        const char* recording;
        std::string graph;
        int songs;
        double length;  // seconds of sound
    };
    // Expected lengths are the kept seconds divided by the speed. The four ranges keep 1 + 1 +
    // 0.02 + 4 = 6.02 seconds, including one piece shorter than a normal crossfade. With music,
    // the total passed to the graph sets the length.
    const std::vector<Case> cases{
        {"one.mov", worked_example, 0, 8},
        {"one.mov", *ex::sound_graph(two_ranges, true, 1.5, 1, std::nullopt), 0, 8 / 1.5},
        {"one.mov", *ex::music_filter(worked_example, 1, std::vector{example_piece}, ducking, 8), 1, 8},
        {"one.mov", *ex::sound_graph(four, true, 3, 1, half_noise), 0, 6.02 / 3},
        {"two.mov", *ex::sound_graph(whole, false, 1, 2, std::nullopt), 0, 10},
        {"two.mov", *ex::sound_graph(two_ranges, true, 0.3, 2, half_noise), 0, 8 / 0.3},
        {"two.mov",
         *ex::music_filter(ex::sound_graph(whole, false, 1, 2, std::nullopt), 2, std::vector{example_piece, second},
                           ducking, 10),
         2, 10},
        {"one.mov", *ex::music_filter(std::nullopt, 1, std::vector{example_piece}, std::nullopt, 10), 1, 10},
    };
    for (const Case& c : cases) {
        // The generated picture takes input 0, so the recording is input 1 and songs start at 2,
        // as the graphs' labels expect.
        std::vector<std::string> args = {"-v", "error", "-nostdin", "-f", "lavfi", "-i", "color=size=16x16:rate=5",
                                         "-i", (folder / c.recording).string()};
        for (int s = 0; s < c.songs; ++s)
            args.insert(args.end(), {"-i", (folder / (s == 0 ? "song.m4a" : "song2.m4a")).string()});
        // Raw mono 16-bit samples at 8000 Hz have no header, so bytes divided by 16000 gives
        // seconds.
        args.insert(args.end(), {"-filter_complex", c.graph, "-map", "[aout]", "-ac", "1", "-ar", "8000", "-c:a",
                                 "pcm_s16le", "-f", "s16le", "-"});
        base::RunOutput out = export_test::run_program("ffmpeg", args);
        ASSERT_TRUE(out.status.success()) << c.graph << "\n" << out.errors;
        // atempo, ffmpeg's own arithmetic, may lose a few milliseconds per second at its ends.
        EXPECT_NEAR(static_cast<double>(out.output.size()) / (8000.0 * 2), c.length, std::max(0.06, c.length * 0.005))
            << c.graph;
    }
}

TEST(SoundGraph, LoudnessOfARecording) {
    TempFolder folder("loudness");
    export_test::make_recording(folder / "sound.mov", {.width = 64, .height = 36, .fps = 10, .seconds = 1});
    export_test::make_recording(folder / "silent.mov",
                                {.width = 64, .height = 36, .fps = 10, .seconds = 1, .sound_streams = 0});
    auto sound = ex::decode_sound_f32("/usr/bin/ffmpeg", folder / "sound.mov");
    ASSERT_TRUE(sound) << sound.error().message;
    // The result has two layers: the outer one reports failure, the inner one is empty when the
    // recording has no sound stream. Having no sound is therefore a success.
    ASSERT_TRUE(*sound);
    EXPECT_EQ((*sound)->window, 0.05);
    // One second in windows of 0.05 gives 20 values; a few more are allowed.
    EXPECT_GE((*sound)->db.size(), 20u);
    auto silent = ex::decode_sound_f32("/usr/bin/ffmpeg", folder / "silent.mov");
    ASSERT_TRUE(silent);
    EXPECT_FALSE(*silent);
}

}  // namespace
