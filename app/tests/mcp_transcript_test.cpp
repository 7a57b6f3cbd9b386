// get_transcript and set_chapters through the dispatcher.
#include <gtest/gtest.h>

#include "app/mcp/transcript.hpp"
#include "core/chapters.hpp"
#include "core/transcript.hpp"
#include "mcp_test_support.hpp"

namespace fs = std::filesystem;
using namespace mcp_test;
using namespace vesperlark;

namespace {

// Every test here works on a 60 s take with 10 to 20 s cut out and the rest played at double
// speed, so the exported video lasts (60 - 10) / 2 = 25 s. A time before the cut is halved. A time
// after it first loses the 10 s cut, then is halved.
class Transcripts : public ::testing::Test {
protected:
    void SetUp() override {
        core::Project p = plain_project(60);
        p.removed = {{10, 20}};
        p.speed = 2;
        folder_ = lib_.add_take("Talk", p);
    }
    // The ASSERT leaves this helper alone, so a failed write marks the test as failed but the
    // test's body still runs on.
    void write(const core::Transcript& transcript) { ASSERT_TRUE(transcript.to_json(file())); }
    fs::path file() const { return folder_ / "transcript.json"; }
    // A file that can't be loaded gives a transcript whose model is "none", which can't compare
    // equal to the "whisper" transcripts the tests write.
    core::Transcript stored() const { return core::Transcript::load(file()).value_or(core::Transcript{.model = "none"}); }

    Library lib_;
    fs::path folder_;
};

// The spaces around the first text are there to be trimmed when it is read. The second segment and
// the second chapter lie after the cut, so their exported times need both the cut and the speed:
// 22 becomes (22 - 10) / 2 = 6, 26 becomes 8 and chapter 30 becomes 10.
core::Transcript two_lines() {
    return {.language = "en",
            .model = "whisper",
            .segments = {{.start = 2, .end = 4, .text = " Hello there. "}, {.start = 22, .end = 26, .text = "Second part."}},
            .chapters = {{.start = 0, .title = "Intro"}, {.start = 30, .title = "More"}}};
}

}  // namespace

TEST_F(Transcripts, TheFourFormsInTheExportedVideosTime) {
    write(two_lines());
    struct Case {
        std::string arguments;
        std::string transcript;
    };
    // A format that isn't text, like the number 5, counts as not given and falls back to plain
    // text. A text that names no format is refused further down.
    const Case cases[] = {
        {R"({"take":"Talk"})", "Hello there.\n\nSecond part."},
        {R"({"take":"Talk","format":5})", "Hello there.\n\nSecond part."},
        {R"({"take":"Talk","format":"text"})", "Hello there.\n\nSecond part."},
        // 22 s of the recording is 12 s kept, 6 s at twice the speed.
        {R"({"take":"Talk","format":"srt"})",
         "1\n00:00:01,000 --> 00:00:02,000\nHello there.\n\n2\n00:00:06,000 --> 00:00:08,000\nSecond part.\n\n"},
        {R"({"take":"Talk","format":"vtt"})",
         "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nHello there.\n\n00:00:06.000 --> 00:00:08.000\nSecond part.\n\n"},
        {R"({"take":"Talk","format":"chapters"})", "0:00 Intro\n0:10 More\n"},
    };
    for (const Case& c : cases) {
        // The expected answer is built as a value and then written out, so the line breaks in the
        // transcript are escaped the same way on both sides.
        Value answer = Value::object();
        answer["language"] = "en";
        answer["take"] = "Talk";
        answer["transcript"] = c.transcript;
        EXPECT_EQ(call("get_transcript", c.arguments), base::json::to_compact(answer)) << c.arguments;
    }
    // Format names are matched exactly, with no change of case and no trimming. The message
    // repeats the name as it was given, hence the two spaces before srt in the second one.
    EXPECT_EQ(call("get_transcript", R"({"take":"Talk","format":"SRT"})"),
              "error: format is text, srt, vtt or chapters, not SRT");
    EXPECT_EQ(call("get_transcript", R"({"take":"Talk","format":" srt"})"),
              "error: format is text, srt, vtt or chapters, not  srt");
}

TEST_F(Transcripts, WithoutATranscriptOrAProjectThereIsNothingToRead) {
    EXPECT_EQ(call("get_transcript", R"({"take":"Talk"})"), "error: the take has no transcript yet: call transcribe first");
    EXPECT_EQ(call("set_chapters", R"({"take":"Talk","chapters":[]})"),
              "error: the take has no transcript yet: call transcribe first");
    // A file that parses but holds no transcript is answered like a missing one, and reading it
    // must leave its bytes alone.
    ASSERT_TRUE(base::write_file(file(), R"({"language":"en"})"));
    EXPECT_EQ(call("get_transcript", R"({"take":"Talk"})"), "error: the take has no transcript yet: call transcribe first");
    EXPECT_EQ(read_bytes(file()), R"({"language":"en"})");

    write(two_lines());
    // With a good transcript in place, the project is the one thing left to fail. The text is
    // valid JSON but a list where an object is needed. Only the start of the message is pinned,
    // since the rest is the reason.
    ASSERT_TRUE(base::write_file(folder_ / "project.json", "[]"));
    std::string answer = call("get_transcript", R"({"take":"Talk","format":"text"})");
    EXPECT_TRUE(answer.starts_with("error: can't read the take's project: ")) << answer;
    EXPECT_EQ(call("get_transcript", R"({"take":"Nope"})"), "error: no take Nope (list_takes gives them)");
}

TEST_F(Transcripts, GivenChaptersAreSortedAndTheFirstStartsTheVideo) {
    write(two_lines());
    struct Case {
        std::string chapters;
        std::string answer;
    };
    // The cases show that chapters are put in order of start and that the first is moved to 0,
    // whether it was given as 45 or -4. Titles are trimmed, 12.345 becomes 12.35, and two chapters
    // at 50 keep the order they were given in. A start of 90 is kept although the recording lasts
    // 60 s.
    const Case cases[] = {
        {R"([{"start":30,"title":"B"},{"start":0,"title":"A"},{"start":90,"title":"C"}])",
         R"([{"start":0.0,"title":"A"},{"start":30.0,"title":"B"},{"start":90.0,"title":"C"}])"},
        {R"([{"start":45,"title":" First "},{"start":90,"title":"Second"}])",
         R"([{"start":0.0,"title":"First"},{"start":90.0,"title":"Second"}])"},
        {R"([{"start":50,"title":"x"},{"start":-4,"title":"y"},{"start":12.345,"title":"z"},{"start":50,"title":"w"}])",
         R"([{"start":0.0,"title":"y"},{"start":12.35,"title":"z"},{"start":50.0,"title":"x"},{"start":50.0,"title":"w"}])"},
        {"[]", "[]"},
    };
    for (const Case& c : cases) {
        // detect is not looked at when chapters are given.
        EXPECT_EQ(call("set_chapters", R"({"take":"Talk","detect":true,"chapters":)" + c.chapters + "}"),
                  R"({"chapters":)" + c.answer + R"(,"take":"Talk"})")
            << c.chapters;
    }
    // The cases ran one after another on the same file, so what is stored now is the last one, the
    // empty list. It is written by leaving the key out.
    EXPECT_TRUE(stored().chapters.empty());
    EXPECT_EQ(read_bytes(file()).find("chapters"), std::string::npos);
}

TEST_F(Transcripts, BadChaptersWriteNothing) {
    write(two_lines());
    std::string before = read_bytes(file());
    struct Case {
        std::string chapters;
        std::string message;
    };
    // One bad chapter refuses the whole list, even after a good one as in the third case. The
    // escape in the fourth is an em space, so a title of nothing but Unicode white space counts as
    // missing.
    const Case cases[] = {
        {R"([{"start":"30","title":"A"}])", "error: each chapter has a start, in seconds"},
        {R"([{"title":"A"}])", "error: each chapter has a start, in seconds"},
        {R"([{"start":0,"title":"A"},5])", "error: each chapter has a start, in seconds"},
        {R"([{"start":0,"title":"  \u2003"}])", "error: each chapter has a title"},
        {R"([{"start":0,"title":7}])", "error: each chapter has a title"},
        {R"([{"start":0}])", "error: each chapter has a title"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call("set_chapters", R"({"take":"Talk","chapters":)" + c.chapters + "}"), c.message) << c.chapters;
        EXPECT_EQ(read_bytes(file()), before) << c.chapters;
    }
}

TEST_F(Transcripts, DetectingAndLeavingChaptersAsTheyAre) {
    // Nothing asked: the file is written again and the chapters answered as they stand.
    write(two_lines());
    // An object in place of the list and a text in place of true both count as not given, so
    // neither the chapters nor the detection is acted on.
    EXPECT_EQ(call("set_chapters", R"({"take":"Talk","chapters":{"start":0},"detect":"yes"})"),
              R"({"chapters":[{"start":0.0,"title":"Intro"},{"start":30.0,"title":"More"}],"take":"Talk"})");
    EXPECT_EQ(stored(), two_lines());

    // Detecting on a short recording finds none; on a long talk, what suggest_chapters finds.
    EXPECT_EQ(call("set_chapters", R"({"take":"Talk","detect":true})"), R"({"chapters":[],"take":"Talk"})");
    core::Transcript talk{.language = "en", .model = "whisper"};
    // Sixty lines start 10 s apart and the topic changes every twenty, so the subject shifts at
    // 200 s and at 400 s.
    for (int i = 0; i < 60; ++i) {
        std::string topic = i < 20 ? "cooking pasta with tomatoes" : i < 40 ? "repairing old bicycles" : "planting garden roses";
        talk.segments.push_back({.start = i * 10.0, .end = i * 10.0 + 6, .text = "Now about " + topic + " number " + std::to_string(i) + "."});
    }
    write(talk);
    // The new project replaces the one from SetUp, so this talk is 600 s long with no cut and at
    // normal speed.
    core::Project long_take = plain_project(600);
    ASSERT_TRUE(long_take.save(folder_ / "project.json"));
    // The take is given by its folder's full path here, and the answer must still name it Talk.
    auto answer = parse(call("set_chapters", R"({"take":")" + folder_.string() + R"(","detect":true})"));
    auto expected = core::suggest_chapters(talk.segments, 600);
    // Without this, two empty lists would agree and the comparison below would prove nothing.
    ASSERT_GE(expected.size(), 3u);
    EXPECT_EQ(base::json::to_compact(answer),
              base::json::to_compact(parse(R"({"chapters":)" + base::json::to_compact(mcp::chapters_json(expected)) +
                                           R"(,"take":"Talk"})")));
    EXPECT_EQ(stored().chapters, expected);
}
