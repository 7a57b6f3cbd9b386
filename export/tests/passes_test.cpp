/*
 * These tests run the two passes that rewrite a finished recording in place: mixing a separately
 * recorded sound into it, and re-encoding it to save space. The filter text is compared as strings
 * first, then both passes run on small generated files and the results are read back with ffprobe.
 * The rule common to the tests is that a recording is replaced only by a good result: after a
 * failure it is as it was, and no hidden working file stays beside it.
 */
#include "export/passes.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "base/file.hpp"
#include "export/tests/export_test_support.hpp"
#include "ffmpeg/probe.hpp"

namespace ex = vesperlark::exporting;
namespace fs = std::filesystem;
using export_test::TempFolder;

namespace {

const fs::path ffmpeg = "/usr/bin/ffmpeg";

// The `nw=1:nk=1` format prints bare values without section or key names, one per line, and only
// the first line is returned. A stream that doesn't exist gives an empty string.
std::string codec_of(const fs::path& file, const std::string& stream) {
    base::RunOutput out = export_test::run_program(
        "ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries", "stream=codec_name", "-of",
                    "default=nw=1:nk=1", file.string()});
    return std::string(out.output.substr(0, out.output.find('\n')));
}

// `std::stod` stops at the line's end, and throws when ffprobe prints no number, so a missing
// stream fails the test instead of counting as zero seconds.
double duration_of(const fs::path& file, const std::string& stream) {
    base::RunOutput out = export_test::run_program(
        "ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries", "stream=duration", "-of",
                    "default=nw=1:nk=1", file.string()});
    return std::stod(out.output);
}

// A positive offset delays the sound in whole milliseconds, with half a millisecond rounded up to
// 1. A negative one cuts the start off and resets the timestamps, since otherwise the trimmed part
// would remain as a gap. Zero and NaN add no filter at all.
TEST(Passes, SoundShiftAndGraph) {
    EXPECT_EQ(ex::sound_shift(0.5), ",adelay=delays=500:all=1");
    EXPECT_EQ(ex::sound_shift(0.0005), ",adelay=delays=1:all=1");
    EXPECT_EQ(ex::sound_shift(-0.25), ",atrim=start=0.250000,asetpts=PTS-STARTPTS");
    EXPECT_EQ(ex::sound_shift(0), "");
    EXPECT_EQ(ex::sound_shift(std::nan("")), "");
    // Input 0 is the recording and input 1 the separate sound. `duration=first` lets the
    // recording's own sound set the length, and `normalize=0` stops amix from turning each input
    // down.
    EXPECT_EQ(ex::mixing_graph(1, 0),
              "[0:a:0]aresample=async=1:first_pts=0[m];[1:a:0]aresample=async=1:first_pts=0[s];"
              "[m][s]amix=inputs=2:duration=first:normalize=0[a]");
    // Several streams of the recording are first mixed into one as long as the longest of them,
    // and only that mixture meets the separate sound. The shift applies to the separate sound
    // alone.
    EXPECT_EQ(ex::mixing_graph(2, 0.5),
              "[0:a:0]aresample=async=1:first_pts=0[m0];[0:a:1]aresample=async=1:first_pts=0[m1];"
              "[m0][m1]amix=inputs=2:duration=longest:normalize=0[m];"
              "[1:a:0]aresample=async=1:first_pts=0,adelay=delays=500:all=1[s];"
              "[m][s]amix=inputs=2:duration=first:normalize=0[a]");
    // With no sound in the recording there is nothing to mix. `apad` then extends the sound with
    // silence without end, which leaves the length to the video.
    EXPECT_EQ(ex::mixing_graph(0, -0.25), "[1:a:0]aresample=async=1:first_pts=0,atrim=start=0.250000,"
                                          "asetpts=PTS-STARTPTS,apad[a]");
}

TEST(Passes, MixingAddsTheSoundAndRemovesItsFile) {
    struct Case {
        int streams;
        double offset;
    };
    // The three cases cover a sound that starts late, one that starts early over a silent
    // recording, and a recording with two streams. Each gets a new folder because the pass deletes
    // its input.
    for (const Case c : {Case{1, 0.5}, Case{0, -0.25}, Case{2, 0}}) {
        TempFolder folder("mixing");
        const fs::path recording = folder / "screen.mov";
        const fs::path sound = folder / "sound.mov";
        export_test::make_recording(recording,
                                    {.width = 64, .height = 36, .fps = 10, .seconds = 2, .sound_streams = c.streams});
        export_test::make_song(sound, 2, 880);
        auto mixed = ex::mix_system_sound(recording, sound, c.offset);
        ASSERT_TRUE(mixed) << mixed.error().message;
        EXPECT_FALSE(fs::exists(sound));
        EXPECT_FALSE(fs::exists(folder / ".mixing.mov"));
        // However many streams went in, exactly one comes out: a mixture, not an additional track.
        EXPECT_EQ(*vesperlark::tools::probe_sound_streams(ffmpeg, recording), 1u) << c.streams;
        EXPECT_EQ(codec_of(recording, "a:0"), "aac");
        EXPECT_EQ(codec_of(recording, "v:0"), "h264");
        // The video decides the length ("-shortest" ends the file with the shorter stream; ffmpeg
        // cuts a copied video's file a little early by its own interleaving).
        EXPECT_LE(duration_of(recording, "a:0"), duration_of(recording, "v:0") + 0.05);
        // The lower bound is looser than the upper one, since the sound may end somewhat before
        // the picture but must not run on past it.
        EXPECT_GE(duration_of(recording, "a:0"), duration_of(recording, "v:0") - 0.5);
    }
}

TEST(Passes, AFailedMixLeavesBothFiles) {
    TempFolder folder("mix-fails");
    const fs::path recording = folder / "screen.mov";
    const fs::path sound = folder / "sound.mov";
    export_test::make_recording(recording, {.width = 64, .height = 36, .fps = 10, .seconds = 1});
    // The sound exists but can't be decoded, so the failure comes from ffmpeg itself and not from
    // a missing file.
    ASSERT_TRUE(base::write_file(sound, "not a sound"));
    const auto before = fs::file_size(recording);
    auto mixed = ex::mix_system_sound(recording, sound, 0);
    ASSERT_FALSE(mixed);
    EXPECT_TRUE(mixed.error().message.starts_with("Adding the Mac's sound failed: ")) << mixed.error().message;
    // The prefix alone would tell the user nothing; some reason has to follow it.
    EXPECT_GT(mixed.error().message.size(), std::string("Adding the Mac's sound failed: ").size());
    // The sound's file may be deleted only after a successful mix, as until then it is the only
    // copy of that sound.
    EXPECT_TRUE(fs::exists(sound));
    EXPECT_EQ(fs::file_size(recording), before);
    EXPECT_FALSE(fs::exists(folder / ".mixing.mov"));
}

TEST(Passes, CompactingKeepsOnlyASmallerFile) {
    TempFolder folder("compacting");
    // A large H.264 recording becomes a smaller HEVC one.
    const fs::path large = folder / "large" / "screen.mov";
    fs::create_directories(large.parent_path());
    // A CRF of 5 is close to lossless and spends many bits, which leaves the HEVC pass plenty to
    // save. The sine adds a sound stream that has to survive.
    export_test::ffmpeg_ok({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10:duration=1", "-f", "lavfi", "-i",
                            "sine=duration=1", "-c:v", "libx264", "-crf", "5", "-pix_fmt", "yuv420p", "-c:a", "aac",
                            large.string()});
    const uint64_t before = fs::file_size(large);
    auto smaller = ex::compact_recording(large);
    ASSERT_TRUE(smaller) << smaller.error().message;
    EXPECT_LT(*smaller, before);
    // The returned size is that of the file now in place, not the number of bytes saved.
    EXPECT_EQ(*smaller, fs::file_size(large));
    EXPECT_EQ(codec_of(large, "v:0"), "hevc");
    EXPECT_EQ(codec_of(large, "a:0"), "aac");
    EXPECT_FALSE(fs::exists(large.parent_path() / ".compacting.mov"));

    // A recording that is already small stays as it was.
    const fs::path small = folder / "small" / "screen.mov";
    fs::create_directories(small.parent_path());
    // A CRF of 45 has already thrown most of the detail away, so encoding the file again can't be
    // relied on to shrink it. This is the case where the result has to be dropped.
    export_test::ffmpeg_ok({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10:duration=1", "-c:v", "libx265",
                            "-crf", "45", "-pix_fmt", "yuv420p", "-tag:v", "hvc1", small.string()});
    const uint64_t small_before = fs::file_size(small);
    auto kept = ex::compact_recording(small);
    ASSERT_TRUE(kept) << kept.error().message;
    // Keeping the old file counts as success, and its unchanged size is returned, so a caller sees
    // no gain by comparing sizes and not through an error.
    EXPECT_EQ(*kept, small_before);
    EXPECT_EQ(fs::file_size(small), small_before);
    EXPECT_FALSE(fs::exists(small.parent_path() / ".compacting.mov"));
}

TEST(Passes, CompactingFailures) {
    TempFolder folder("compact-fails");
    const fs::path broken = folder / "screen.mov";
    ASSERT_TRUE(base::write_file(broken, "not a video"));
    auto failed = ex::compact_recording(broken);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.starts_with("Compacting failed: ")) << failed.error().message;
    // The content is compared and not just the size, since the input is short enough to hold in
    // full.
    EXPECT_EQ(*base::read_file(broken), "not a video");
    EXPECT_FALSE(fs::exists(folder / ".compacting.mov"));

    // Here even the folder is absent, so the pass can't create a working file; it still has to
    // return an error with a text.
    auto missing = ex::compact_recording(folder / "none" / "screen.mov");
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().message.empty());
}

}  // namespace
