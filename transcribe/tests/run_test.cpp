// Transcribing takes end to end: real screen.mov files made with espeak-ng, sox and ffmpeg,
// the real ffmpeg cutting and encoding, and the gateway's stand-in answering the pieces.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "core/chapters.hpp"
#include "core/project.hpp"
#include "support.hpp"
#include "transcribe/sound.hpp"
#include "transcribe/take.hpp"

using namespace vesperlark;
using namespace vesperlark::transcribe;
using namespace transcribe_test;
using ::testing::ElementsAre;

namespace {

// A tone on every sample but for digital silence over the given second ranges.
fs::path tone_with_gaps(const fs::path& dir, double seconds, std::vector<std::pair<double, double>> gaps) {
    // Everything here runs at 16,000 samples a second, so 1500 s gives 24,000,000 samples.
    std::vector<int16_t> samples(static_cast<size_t>(seconds * 16'000));
    // The amplitude is about a quarter of the 16-bit range, and a step of 0.173 radians a sample
    // is about 440 Hz (0.173 × 16,000 / 2π). The sine is never near zero for longer than a sample
    // or two, so only the gaps filled in below can count as quiet.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(8'000 * std::sin(0.173 * double(i)));
    // The ranges are in seconds and must lie inside the recording with from <= to, since std::fill
    // checks no bounds.
    for (auto [from, to] : gaps)
        std::fill(samples.begin() + static_cast<long>(from * 16'000), samples.begin() + static_cast<long>(to * 16'000), 0);
    fs::path wav = dir / "tone.wav";
    samples_wav(samples, wav);
    return wav;
}

// Flattens the recorded form fields to "name=value". Order and repeats are kept, so a test can
// compare the whole form at once, including a name that is sent twice.
std::vector<std::string> field_list(const json::Value& request) {
    std::vector<std::string> out;
    for (const auto& f : request.find("fields")->as_array())
        out.push_back(f.as_array()[0].as_string() + "=" + f.as_array()[1].as_string());
    return out;
}

// Gives nullopt when the request had no language field at all, which the tests tell apart from a
// field with an empty value.
std::optional<std::string> language_field(const json::Value& request) {
    for (const auto& f : request.find("fields")->as_array())
        if (f.as_array()[0].as_string() == "language") return f.as_array()[1].as_string();
    return std::nullopt;
}

// The probe reports the duration as a JSON string, hence the conversion from text.
double duration_of(const fs::path& file) {
    json::Value probed = probe_stream(file);
    return std::stod(probed["format"].find("duration")->as_string());
}

// Each test gets its own home, gateway and take folder. A test fills the take, plans the gateway's
// answers in the order of the pieces, then calls transcribe() and looks at the result, the
// recorded requests and transcript.json.
struct Transcribing : ::testing::Test {
    Home home;
    GatewayStandIn gateway;
    fs::path dir = make_temp_dir("run");
    fs::path take = dir / "My take";
    TranscribeProgress progress;
    // Atomic because the cancel test sets it on the test thread while transcribe() runs on a
    // worker.
    std::atomic<bool> cancel{false};

    // Set anew before each test, because FailuresBeforeAnyRequest removes it from the environment
    // of the whole process.
    void SetUp() override { ::setenv("ZEPHRA_API_KEY", "test-credential", 1); }
    void TearDown() override { fs::remove_all(dir); }

    // Blocks until the whole take is done or has failed. Tests that look at the middle of a run
    // call it from a worker thread.
    base::Result<core::Transcript> transcribe(std::optional<std::string> language = std::nullopt) {
        return transcribe_take(take, language, progress, cancel);
    }
};

}  // namespace

TEST_F(Transcribing, SpokenTakeBecomesItsTranscript) {
    home.choose_region(core::AiRegion::Europe);
    speech_wav("Hello world. This is a short test of the recorder.", dir / "speech.wav");
    make_take(take, {dir / "speech.wav"});
    // The answer names its language in full and starts its segment texts with a blank. The checks
    // below expect "en" and trimmed texts, so both are tidied on the way into the transcript.
    gateway.plan(plan_of({answer(
        200, verbose_answer("English", {{"hello", 0.1, 0.5}, {"world", 0.6, 1.0}, {"this", 2.0, 2.2}, {"is", 2.2, 2.3},
                                        {"a", 2.3, 2.4}, {"short", 2.4, 2.7}, {"test", 2.7, 3.0}, {"of", 3.0, 3.1},
                                        {"the", 3.1, 3.2}, {"recorder", 3.2, 3.8}},
                            {{" Hello, world.", 0.1, 1.0}, {" This is a short test of the recorder.", 2.0, 3.8}}))}));

    auto transcript = transcribe();
    ASSERT_TRUE(transcript.has_value()) << transcript.error().message;
    EXPECT_EQ(progress.thousandths.load(), 1000u);
    EXPECT_EQ(transcript->language, "en");
    // The chosen region shows up twice: as "zephra europe" in the transcript and as the plain
    // "model=europe" field in the request.
    EXPECT_EQ(transcript->model, "zephra europe");
    ASSERT_EQ(transcript->segments.size(), 2u);
    EXPECT_EQ(transcript->segments[0].text, "Hello, world.");
    EXPECT_EQ(transcript->segments[1].text, "This is a short test of the recorder.");
    EXPECT_DOUBLE_EQ(transcript->segments[1].start, 2.0);
    EXPECT_EQ(transcript->segments[0].speaker, std::nullopt);
    EXPECT_TRUE(transcript->chapters.empty());  // too short for chapters
    // What is returned and what is stored must be the same, so the file is read back and compared
    // as a whole.
    EXPECT_EQ(core::Transcript::load(take / "transcript.json"), *transcript);

    auto requests = gateway.requests("transcriptions");
    ASSERT_EQ(requests.size(), 1u);
    // An exact list, so it also shows that no language field is sent when the caller gives none.
    EXPECT_EQ(field_list(requests[0]), (std::vector<std::string>{"model=europe", "response_format=verbose_json",
                                                                  "timestamp_granularities[]=word",
                                                                  "timestamp_granularities[]=segment"}));
    // The request carries other headers too, so the list is searched for the one pair that
    // matters.
    bool bearer = false;
    for (const auto& h : requests[0]["headers"].as_array())
        bearer = bearer || (h.as_array()[0].as_string() == "Authorization" &&
                            h.as_array()[1].as_string() == "Bearer test-credential");
    EXPECT_TRUE(bearer);
    // The piece as the gateway got it: MP3, 16 kHz mono at 32 kbit/s, as long as the speech.
    json::Value probed = probe_stream(gateway.audio(0));
    const json::Value& stream = probed["streams"].as_array().at(0);
    EXPECT_EQ(*stream.string_at("codec_name"), "mp3");
    EXPECT_EQ(*stream.string_at("sample_rate"), "16000");
    EXPECT_EQ(stream.find("channels")->as_uint(), 1u);
    EXPECT_EQ(*stream.string_at("bit_rate"), "32000");
    EXPECT_NEAR(duration_of(gateway.audio(0)), duration_of(dir / "speech.wav"), 0.1);
}

TEST_F(Transcribing, LongRecordingGoesInPiecesCutAtQuietMoments) {
    // 1500 s with digital silence at 590.0–590.5 s and 1180.0–1180.5 s: the first piece ends
    // in the middle of the first silent window (590.1 s), the second likewise (1180.1 s).
    make_take(take, {tone_with_gaps(dir, 1500, {{590.0, 590.5}, {1180.0, 1180.5}})}, 1500);
    core::Project project = core::Project::create(1500, 32, 32, {});
    ASSERT_TRUE(project.save(take / "project.json"));
    // An earlier transcript whose model and chapters differ from what this run must produce. If
    // the run kept anything of it, the checks on the model and the chapters at the end would fail.
    core::Transcript by_hand{.language = "en", .model = "zephra usa", .chapters = {{0, "Mine"}, {60, "Edited"}}};
    ASSERT_TRUE(by_hand.to_json(take / "transcript.json"));

    // Builds the answer for one piece: a segment of two words per topic, at 20, 160, 300 and 440
    // s. These times count from the start of the piece, not of the recording.
    auto piece = [](const std::string& language, std::vector<std::string> topics) {
        std::vector<Timed> words, segments;
        double at = 20;
        for (const auto& topic : topics) {
            words.push_back({topic, at, at + 0.5});
            words.push_back({"matters", at + 0.6, at + 1.0});
            segments.push_back({topic + " matters.", at, at + 1.0});
            at += 140;
        }
        return answer(200, verbose_answer(language, words, segments));
    };
    // This answer claims German although the first said English. The result must still say "en",
    // so the first answer settles the language for the whole take.
    json::Value second = piece("german", {"gardens", "pumps", "valves", "pipes"});
    // Holds this answer back until release("go"), which keeps the run still between two pieces
    // while the progress is read.
    second["wait_for"] = "go";
    gateway.plan(plan_of({piece("english", {"ovens", "bread", "flour", "yeast"}), second,
                          piece("", {"boats", "sails", "ropes", "knots"})}));

    base::Result<core::Transcript> result;
    // transcribe() would block here on the answer held back, so it needs a thread of its own.
    std::thread worker([&] { result = transcribe(); });
    // Requests are counted from 0, so this waits for the second one. It is sent only after the
    // first piece was answered, since it carries that answer's language, so the progress is
    // settled by then: 0.3934 of the samples, cut down to 393.
    gateway.await_request("transcriptions", 1);
    // After the first piece: 9,441,600 of 24,000,000 samples.
    EXPECT_EQ(progress.thousandths.load(), 393u);
    // Must come before the join: the worker can't finish while its answer is held back.
    gateway.release("go");
    worker.join();
    // result is a plain variable written by the worker, so it is read only after the join.
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(progress.thousandths.load(), 1000u);

    auto requests = gateway.requests("transcriptions");
    ASSERT_EQ(requests.size(), 3u);
    // The first piece goes without a language, the later ones with the first answer's.
    EXPECT_EQ(language_field(requests[0]), std::nullopt);
    EXPECT_EQ(language_field(requests[1]), "en");
    EXPECT_EQ(language_field(requests[2]), "en");
    EXPECT_EQ(result->language, "en");
    EXPECT_EQ(result->model, "zephra china");  // no settings.json: the default region
    // The lengths are 590.1, 590.0 and 319.9 s. The search for a cut starts 580 s into a piece and
    // moves in steps of 0.1 s, so the second one starts at 590.1 + 580 = 1170.1 s and meets the
    // silence at 1180.0 s. Half of the 0.2 s window is added, which gives 1180.1 s.
    std::vector<double> lengths = {590.1, 1180.1 - 590.1, 1500 - 1180.1};
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(duration_of(gateway.audio(i)), lengths[i], 0.2) << i;  // MP3 frames round up

    // Each piece's words sit at its offset in the recording.
    ASSERT_EQ(result->segments.size(), 12u);
    EXPECT_DOUBLE_EQ(result->segments[0].start, 20.0);
    // Four segments a piece, so index 4 is the first of the second piece and index 8 the first of
    // the third.
    EXPECT_EQ(result->segments[4].text, "gardens matters.");
    EXPECT_NEAR(result->segments[4].start, 590.1 + 20, 1e-9);
    EXPECT_NEAR(result->segments[8].start, 1180.1 + 20, 1e-9);
    // The chapters edited by hand are replaced by local suggestions over the project's length.
    EXPECT_EQ(result->chapters, core::suggest_chapters(result->segments, 1500));
    // Without this, two empty lists would pass the comparison above.
    EXPECT_FALSE(result->chapters.empty());
    EXPECT_EQ(core::Transcript::load(take / "transcript.json"), *result);
}

TEST_F(Transcribing, CancelEndsThePieceOnItsWayAndKeepsNothing) {
    // 700 s is more than one piece may hold, so a second piece would follow if the run went on
    // after the cancel.
    make_take(take, {tone_with_gaps(dir, 700, {{585.0, 585.3}})}, 700);
    // Not even valid JSON: the check at the end shows that a cancelled run leaves the old file as
    // it was, byte for byte.
    ASSERT_TRUE(base::write_file(take / "transcript.json", "earlier"));
    // The gateway takes the first piece and never answers it.
    json::Value first = answer(200, verbose_answer("english", {{"one", 1, 2}}, {}));
    // Nothing releases this name, so only the cancel can end the wait.
    first["wait_for"] = "never";
    gateway.plan(plan_of({first}));

    base::Result<core::Transcript> result;
    std::thread worker([&] { result = transcribe(); });
    // Cancelling earlier could stop the run before it posts anything, which is the case of the
    // next test.
    gateway.await_request("transcriptions", 0);
    cancel = true;
    worker.join();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "Cancelled");
    // One request: the cancelled piece isn't sent again and the second piece isn't started.
    EXPECT_EQ(gateway.requests("transcriptions").size(), 1u);
    EXPECT_EQ(progress.thousandths.load(), 0u) << "no piece was answered";
    EXPECT_EQ(base::read_file(take / "transcript.json").value(), "earlier");
}

TEST_F(Transcribing, CancelBeforeTheStartStillMeasuresButPostsNothing) {
    speech_wav("Nothing will be sent.", dir / "speech.wav");
    make_take(take, {dir / "speech.wav"});
    // An answer is ready, so the empty request list below comes from the cancel and not from a
    // missing plan.
    gateway.plan(plan_of({answer(200, verbose_answer("english", {}, {}))}));
    // Set before the call, so no second thread is needed.
    cancel = true;
    auto result = transcribe();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "Cancelled");
    EXPECT_TRUE(gateway.requests("transcriptions").empty());
    EXPECT_FALSE(fs::exists(take / "transcript.json"));
}

TEST_F(Transcribing, RefusalOfTheSecondPieceDropsTheFirst) {
    // There is no gap, but 700 s is over the 620 s that a last piece may have, so the recording is
    // still cut in two.
    make_take(take, {tone_with_gaps(dir, 700, {})}, 700);
    gateway.plan(plan_of({answer(200, verbose_answer("english", {{"one", 1, 2}}, {})),
                          answer(402, parse_or_null(R"({"error":{"message":"Upgrade for more minutes."}})"))}));
    // A language given in capitals with blanks is sent as the code in small letters, to every piece.
    auto result = transcribe(std::string(" FR "));
    ASSERT_FALSE(result.has_value());
    // The message is the fixed sentence, a blank and then the gateway's own words.
    EXPECT_EQ(result.error().message, std::string(allowance_used_up_text) + " Upgrade for more minutes.");
    auto requests = gateway.requests("transcriptions");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(language_field(requests[0]), "fr");
    EXPECT_EQ(language_field(requests[1]), "fr");
    // The first piece was answered well, yet its words are dropped: a transcript is stored whole
    // or not at all.
    EXPECT_FALSE(fs::exists(take / "transcript.json"));
}

TEST_F(Transcribing, FailuresBeforeAnyRequest) {
    // Video without sound.
    make_take(take, {});
    auto silent = transcribe();
    ASSERT_FALSE(silent.has_value());
    EXPECT_EQ(silent.error().message, (take / "screen.mov").string() + " has no sound to transcribe.");
    EXPECT_EQ(progress.thousandths.load(), 0u);
    // No recording at all: the probe finds no sound stream either.
    fs::remove(take / "screen.mov");
    auto missing = transcribe();
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, (take / "screen.mov").string() + " has no sound to transcribe.");
    // No credential anywhere: nothing else happens.
    ::unsetenv("ZEPHRA_API_KEY");
    // screen.mov is still gone, yet the message is about the credential, so the credential is
    // looked up before the recording is probed.
    auto no_key = transcribe();
    ASSERT_FALSE(no_key.has_value());
    EXPECT_EQ(no_key.error().message, missing_credential_text);
    // Covers all three runs above, since they share one gateway.
    EXPECT_TRUE(gateway.requests("transcriptions").empty());
    EXPECT_FALSE(fs::exists(take / "transcript.json"));
}

TEST_F(Transcribing, TwoStreamsTellTheSpeakersApart) {
    home.choose_region(core::AiRegion::Usa);
    // The microphone speaks first; the computer's sound answers after a pause.
    speech_wav("Hello there from me.", dir / "mine.wav");
    speech_wav("And this is the guest.", dir / "theirs.wav");
    // Silence after the microphone's speech and before the computer's keeps the two voices from
    // overlapping, and it lets each planned word fall where only one stream has sound.
    run_ok("sox", {(dir / "mine.wav").string(), (dir / "mic.wav").string(), "pad", "0", "5"});
    run_ok("sox", {(dir / "theirs.wav").string(), (dir / "computer.wav").string(), "pad", "3.5", "0"});
    // The order matters: the first stream is taken as You, the second as Guest.
    make_take(take, {dir / "mic.wav", dir / "computer.wav"});
    // The answer says nothing about speakers, so the labels checked below have to come from the
    // sound of the two streams.
    gateway.plan(plan_of({answer(
        200, verbose_answer("english", {{"hello", 0.1, 0.4}, {"there", 0.4, 0.7}, {"from", 0.7, 0.9}, {"me", 0.9, 1.2},
                                        {"and", 3.6, 3.8}, {"this", 3.8, 4.0}, {"is", 4.0, 4.1}, {"the", 4.1, 4.2},
                                        {"guest", 4.2, 4.7}},
                            {{"Hello there from me.", 0.1, 1.2}, {"And this is the guest.", 3.6, 4.7}}))}));
    auto transcript = transcribe();
    ASSERT_TRUE(transcript.has_value()) << transcript.error().message;
    ASSERT_EQ(transcript->segments.size(), 2u);
    EXPECT_EQ(transcript->segments[0].speaker, core::Speaker::You);
    EXPECT_EQ(transcript->segments[1].speaker, core::Speaker::Guest);
    EXPECT_TRUE(transcript->has_two_speakers());
    EXPECT_EQ(transcript->model, "zephra usa");
}

TEST_F(Transcribing, ThreeStreamsAreMixedAndGetNoSpeakers) {
    // Each stream holds a tone in its own third: the piece sent holds all three.
    for (int i = 0; i < 3; ++i) {
        // Tone i is padded with 2i s before and 4 - 2i s after its 2 s, so each file lasts 6 s and
        // the tones follow each other without overlap.
        fs::path tone = dir / ("tone" + std::to_string(i) + ".wav");
        run_ok("sox", {"-n", "-r", "16000", "-c", "1", tone.string(), "synth", "2", "sine", "500", "pad",
                       std::to_string(2 * i), std::to_string(4 - 2 * i)});
    }
    make_take(take, {dir / "tone0.wav", dir / "tone1.wav", dir / "tone2.wav"});
    gateway.plan(plan_of({answer(200, verbose_answer("", {{"beep", 0.5, 1}, {"beep", 2.5, 3}}, {}))}));
    auto transcript = transcribe();
    ASSERT_TRUE(transcript.has_value()) << transcript.error().message;
    EXPECT_EQ(transcript->language, "");
    // The answer has words but no segments, so the segments are built from the words. The check
    // also keeps the loop below from passing on an empty list.
    ASSERT_FALSE(transcript->segments.empty());
    for (const auto& s : transcript->segments) EXPECT_EQ(s.speaker, std::nullopt);

    // The sent MP3 is decoded back to samples, with anull as a filter that changes nothing.
    auto sent = decode_sound_for_transcription("/usr/bin/ffmpeg", gateway.audio(0), "[0:a:0]anull");
    ASSERT_TRUE(sent.has_value()) << sent.error().message;
    // Measures the middle second of each third, away from the edges: for third 1 that is 2.5 to
    // 3.5 s, samples 40,000 to 56,000. A stream left out of the mix would leave its third close to
    // zero.
    for (int third = 0; third < 3; ++third) {
        double sum = 0;
        size_t from = static_cast<size_t>((2 * third + 0.5) * 16'000), to = from + 16'000;
        // The bound on size() keeps a recording that is too short from being read past its end; it
        // then fails by its low sum.
        for (size_t i = from; i < to && i < sent->size(); ++i) sum += double((*sent)[i]) * (*sent)[i];
        EXPECT_GT(sum / 16'000, 0.05) << "third " << third;
    }
}
