// Decoding, cutting and encoding the sound with the real ffmpeg; a two-line shell script
// stands in for ffmpeg only where the real one can't misbehave as needed.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>

#include "ffmpeg/probe.hpp"
#include "support.hpp"
#include "transcribe/sound.hpp"

using namespace vesperlark::transcribe;
using namespace transcribe_test;

namespace {

const fs::path ffmpeg = "/usr/bin/ffmpeg";

// A script standing in for ffmpeg that ignores its arguments.
fs::path fake_ffmpeg(const fs::path& folder, const std::string& body) {
    // The name is fixed, so a second script in the same folder replaces the first. Each one must
    // be used before the next is made.
    fs::path script = folder / "ffmpeg";
    EXPECT_TRUE(base::write_file(script, "#!/bin/sh\n" + body + "\n"));
    ::chmod(script.c_str(), 0755);
    return script;
}

// Alternates between -0.5 and 0.5, so each window of even length has the same energy and only a
// stretch filled in by a test can be quieter.
std::vector<float> loud(size_t n) {
    std::vector<float> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = (i % 2 ? 0.5f : -0.5f);
    return s;
}

}  // namespace

// The numbers are samples at 16 kHz. Candidate windows are 3,200 samples (0.2 s) long and begin at
// start + 9,280,000 (580 s) + k × 1,600, and the cut falls in the middle of the quietest one.
TEST(PieceEnd, CutsAtTheQuietestWindowOrSendsTheRest) {
    struct Case {
        const char* what;
        std::vector<float> samples;
        size_t start;
        size_t expected;
    };
    std::vector<float> quiet_at_150 = loud(20'000'000);
    // Window 150 begins at 9,280,000 + 240,000 = 9,520,000, and half a window more gives the
    // expected 9,521,600.
    std::fill_n(quiet_at_150.begin() + 9'280'000 + 150 * 1'600, 3'200, 0.01f);
    std::vector<float> later_start = loud(20'000'000);
    // The start of 1,000 isn't a multiple of the 1,600 step, so windows counted from the start of
    // the recording would miss this stretch and give another cut.
    std::fill_n(later_start.begin() + 1'000 + 9'280'000 + 7 * 1'600, 3'200, 0.0f);
    // In the all-silent case every window ties, so k = 0 wins: 9,280,000 + 1,600 = 9,281,600. In
    // the last case 638,406 samples (about 40 s) are left after the start, well under 620 s, so
    // the end of the recording is returned.
    std::vector<Case> cases = {
        {"a rest of 620 s exactly is one last piece", std::vector<float>(9'920'000), 0, 9'920'000},
        {"one sample more is cut; silence cuts as early as it can", std::vector<float>(9'920'001), 0, 9'281'600},
        {"a loud recording with one quiet window at k = 150", quiet_at_150, 0, 9'521'600},
        {"windows count from the piece's start", later_start, 1'000, 1'000 + 9'280'000 + 7 * 1'600 + 1'600},
        {"ten seconds are one piece", std::vector<float>(160'000), 0, 160'000},
        {"the rest after a cut", std::vector<float>(9'920'001 + 5), 9'281'600, 9'920'006},
    };
    for (const auto& c : cases) EXPECT_EQ(piece_end(c.samples, c.start), c.expected) << c.what;
}

TEST(PieceEnd, EqualMeasuresKeepTheEarlierWindowAndNanSortsLast) {
    std::vector<float> samples = loud(10'000'000);
    // Two equally quiet windows: the first one wins.
    std::fill_n(samples.begin() + 9'280'000 + 20 * 1'600, 3'200, 0.0f);
    // If the later window won the tie, the cut would be 9,425,600 and not 9,313,600.
    std::fill_n(samples.begin() + 9'280'000 + 90 * 1'600, 3'200, 0.0f);
    EXPECT_EQ(piece_end(samples, 0), 9'280'000 + 20 * 1'600 + 1'600);
    // A NaN measure is greater than every number in the total order, so it never wins.
    std::vector<float> nan_first(10'000'000, 0.25f);
    // The NaNs fill window 0 and half of window 1. They come first on purpose: a search that took
    // window 0 as its best and compared with a plain "less than" would never leave it, as no
    // number is less than NaN.
    std::fill_n(nan_first.begin() + 9'280'000, 3'200, std::nanf(""));
    std::fill_n(nan_first.begin() + 9'280'000 + 3 * 1'600 + 1'600, 3'200, 0.1f);  // k = 4 and its neighbours
    // Only k = 4 lies wholly in the 0.1 stretch; windows 3 and 5 still have half their samples at
    // 0.25. The cut is 9,280,000 + 6,400 + 1,600 = 9,288,000.
    EXPECT_EQ(piece_end(nan_first, 0), 9'280'000 + 4 * 1'600 + 1'600);
}

TEST(DecodeSound, MixesTheStreamsTo16kMonoFloats) {
    fs::path dir = make_temp_dir("decode");
    // Two streams of 10 s, one of them a tone at a known level: the mix holds it.
    run_ok("sox", {"-n", "-r", "44100", "-c", "2", (dir / "tone.wav").string(), "synth", "10", "sine", "440", "vol", "0.5"});
    run_ok("sox", {"-n", "-r", "48000", "-c", "1", (dir / "quiet.wav").string(), "trim", "0", "10"});
    make_take(dir / "take", {dir / "tone.wav", dir / "quiet.wav"});
    fs::path mov = dir / "take" / "screen.mov";
    ASSERT_EQ(vesperlark::tools::probe_sound_streams(ffmpeg, mov).value(), 2u);

    auto samples = decode_sound_for_transcription(ffmpeg, mov, vesperlark::tools::sound_streams_filter(0, 2));
    ASSERT_TRUE(samples.has_value()) << samples.error().message;
    EXPECT_NEAR(static_cast<double>(samples->size()), 160'000, 10);
    double sum = 0;
    for (float s : *samples) sum += double(s) * s;
    // A sine of amplitude 0.5 has an RMS of about 0.354. A mix that averaged the two streams would
    // halve it to 0.177, far outside the tolerance.
    EXPECT_NEAR(std::sqrt(sum / samples->size()), 0.5 / std::sqrt(2.0), 0.02);  // the tone's RMS
    EXPECT_EQ(piece_end(*samples, 0), samples->size());

    // The microphone stream alone.
    auto second = decode_sound_for_transcription(ffmpeg, mov, "[0:a:1]aresample=async=1:first_pts=0");
    ASSERT_TRUE(second.has_value());
    // Stream indexes count from 0, so [0:a:1] is quiet.wav. Any trace of the tone would show that
    // the filter's choice of stream was ignored.
    for (float s : *second) ASSERT_EQ(s, 0.0f);
    fs::remove_all(dir);
}

TEST(DecodeSound, FailuresSayWhatHappened) {
    fs::path dir = make_temp_dir("decode-fail");
    ASSERT_TRUE(base::write_file(dir / "screen.mov", "not a video at all"));
    auto bad = decode_sound_for_transcription(ffmpeg, dir / "screen.mov", "[0:a:0]aresample=async=1:first_pts=0");
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().message.starts_with("ffmpeg couldn't read the sound: ")) << bad.error().message;
    // The message ends in ffmpeg's own output, whose closing line feed has to be stripped.
    EXPECT_NE(bad.error().message.back(), '\n');

    // A program that can't be started gets its own message. The filter "x" is never parsed here.
    auto missing = decode_sound_for_transcription(dir / "no-ffmpeg", dir / "screen.mov", "x");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "Starting ffmpeg: No such file or directory (os error 2)");

    // Ten bytes of output are two samples; the trailing two bytes are dropped.
    fs::path ten = fake_ffmpeg(dir, "printf '\\000\\000\\200\\077\\000\\000\\000\\300\\001\\002'");
    // The output is read as little-endian 32-bit floats: 00 00 80 3F is 1.0 and 00 00 00 C0 is
    // -2.0.
    auto two = decode_sound_for_transcription(ten, dir / "screen.mov", "x");
    ASSERT_TRUE(two.has_value()) << two.error().message;
    EXPECT_EQ(*two, (std::vector<float>{1.0f, -2.0f}));
    fs::remove_all(dir);
}

TEST(EncodePiece, GivesMp3At32kMono16k) {
    fs::path dir = make_temp_dir("encode");
    std::vector<float> piece(16'000 * 3);
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = 0.3f * std::sin(2 * M_PI * 300 * double(i) / 16'000);
    auto mp3 = encode_piece_mp3(ffmpeg, piece);
    ASSERT_TRUE(mp3.has_value()) << mp3.error().message;
    ASSERT_TRUE(base::write_file(dir / "piece.mp3", *mp3));
    json::Value probed = probe_stream(dir / "piece.mp3");
    const json::Value& stream = probed["streams"].as_array().at(0);
    EXPECT_EQ(stream.find("codec_name")->as_string(), "mp3");
    EXPECT_EQ(stream.find("sample_rate")->as_string(), "16000");
    EXPECT_EQ(stream.find("channels")->as_uint(), 1u);
    EXPECT_EQ(stream.find("bit_rate")->as_string(), "32000");
    // MP3 holds whole frames, 576 samples or 36 ms each at this rate, so the length can't be
    // exactly 3 s.
    EXPECT_NEAR(std::stod(probed["format"].find("duration")->as_string()), 3.0, 0.1);
    fs::remove_all(dir);
}

TEST(EncodePiece, AnEncoderThatWritesNothingOrFailsIsOneSentence) {
    fs::path dir = make_temp_dir("encode-fail");
    std::vector<float> piece(1'000, 0.1f);
    // Reads all of its input and exits with success, writing nothing.
    fs::path silent = fake_ffmpeg(dir, "cat > /dev/null; exit 0");
    // Success with no output still counts as a failure; otherwise an empty piece would go to the
    // gateway.
    auto empty = encode_piece_mp3(silent, piece);
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().message, "ffmpeg couldn't encode the sound to send");

    // Takes the place of the script above. It also drains its input first, so the exit status is
    // what fails and not a broken pipe. Its "nonsense" must not show up in the message, unlike
    // ffmpeg's output when decoding fails.
    fs::path failing = fake_ffmpeg(dir, "cat > /dev/null; echo nonsense >&2; exit 1");
    auto failed = encode_piece_mp3(failing, piece);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "ffmpeg couldn't encode the sound to send");

    auto missing = encode_piece_mp3(dir / "nothing-here", piece);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "Starting ffmpeg: No such file or directory (os error 2)");
    fs::remove_all(dir);
}
