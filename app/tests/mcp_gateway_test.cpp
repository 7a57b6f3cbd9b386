// transcribe, set_chapters with name_with_ai and send_to_harborline: the transcription client
// against the local HTTPS stand-in of the gateway that its own tests use, and Harborline as a
// stand-in program in its install folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/mcp/transcript.hpp"
#include "base/tests/support/eventually.hpp"
#include "base/unicode.hpp"
#include "mcp_test_support.hpp"

// The stand-in gateway and its fixtures are the transcription client's, with their data folder.
#undef TEST_DATA_DIR
// Has to stand before the include below, so that the header's code expands to this folder. The two
// strings are joined by the compiler, which needs SOURCE_DIR to be a literal.
#define TEST_DATA_DIR SOURCE_DIR "/transcribe/tests/data"
#include "transcribe/tests/support.hpp"

namespace fs = std::filesystem;
using namespace mcp_test;
using namespace vesperlark;
using transcribe_test::answer;
using transcribe_test::plan_of;
using transcribe_test::verbose_answer;

namespace {

class GatewayTools : public ::testing::Test {
protected:
    // Set anew for each test, since one of them unsets it. The 1 overwrites a value already in the
    // environment, so the tests never run with the credential of whoever starts them.
    void SetUp() override { ::setenv("ZEPHRA_API_KEY", "mcp-credential", 1); }

    // A spoken take in the library, its recording made by espeak-ng, sox and ffmpeg.
    fs::path spoken_take(const std::string& name, const std::string& words) {
        fs::path folder = lib_.take(name);
        transcribe_test::speech_wav(words, lib_.root() / "speech.wav");
        transcribe_test::make_take(folder, {lib_.root() / "speech.wav"});
        // Saved after make_take, so that this 4 s project is the one the tools find in the folder.
        EXPECT_TRUE(plain_project(4).save(folder / "project.json"));
        return folder;
    }

    Library lib_;
    transcribe_test::Home home_;  // after the library: its folders are the ones in use
    transcribe_test::GatewayStandIn gateway_;
};

// The content is set on the parsed value and not pasted into the text, so it needs no escaping
// here. That matters because it is often JSON itself, such as a list of quoted titles.
base::json::Value chat_reply(std::string content) {
    Value reply = parse(R"({"choices":[{"message":{"role":"assistant","content":""}}]})");
    reply["choices"].as_array()[0]["message"]["content"] = std::move(content);
    return reply;
}

}  // namespace

TEST_F(GatewayTools, TranscribeWritesTheTranscriptAndDescribesIt) {
    fs::path folder = spoken_take("Talk", "Hello world. This is a short test of the recorder.");
    gateway_.plan(plan_of({answer(
        200, verbose_answer("English", {{"hello", 0.1, 0.5}, {"world", 0.6, 1.0}, {"this", 2.0, 2.2}, {"is", 2.2, 2.3},
                                        {"a", 2.3, 2.4}, {"short", 2.4, 2.7}, {"test", 2.7, 3.0}, {"of", 3.0, 3.1},
                                        {"the", 3.1, 3.2}, {"recorder", 3.2, 3.8}},
                            {{" Hello, world.", 0.1, 1.0}, {" This is a short test of the recorder.", 2.0, 3.8}}))}));
    // The blanks and capitals are there on purpose: " Talk " must find the take Talk, and " EN "
    // must go out as "en". dispatch_tool is called directly to have the result as a Value and the
    // error's message at hand.
    auto result = mcp::dispatch_tool("transcribe", parse(R"({"take":" Talk ","language":" EN "})"));
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_TRUE(result->find("took_secs") && result->find("took_secs")->type() == Value::Type::UInt);
    // The time taken differs from run to run; without it the whole answer can be compared as text.
    result->as_object().erase("took_secs");
    // The 2 lines are the two segments, and the 10 words are 2 in the first and 8 in the second.
    // The language is the code "en", not the "English" the gateway answers with.
    EXPECT_EQ(base::json::to_compact(*result),
              R"({"chapters":[],"language":"en","lines":2,"speakers":false,"take":"Talk","words":10})");
    auto stored = core::Transcript::load(folder / "transcript.json");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->plain_text(), "Hello, world. This is a short test of the recorder.");
    // The language went out as the transcription takes it.
    auto requests = gateway_.requests("transcriptions");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(base::json::to_compact(*requests[0].find("fields")).find(R"(["language","en"])"), std::string::npos)
        << base::json::to_compact(requests[0]);
}

// The order counts: the credential is put back before the 402 is planned, or the second call would
// fail for the first call's reason.
TEST_F(GatewayTools, ATranscriptionThatFailsIsTheToolsFailure) {
    spoken_take("Talk", "Hello.");
    ::unsetenv("ZEPHRA_API_KEY");
    EXPECT_EQ(call("transcribe", R"({"take":"Talk"})"), "error: " + std::string(transcribe::missing_credential_text));
    ::setenv("ZEPHRA_API_KEY", "mcp-credential", 1);
    gateway_.plan(plan_of({answer(402, Value::object())}));
    // The language is a number here, and the call still gets as far as the gateway's 402: a value
    // that isn't text doesn't stop the request.
    EXPECT_EQ(call("transcribe", R"({"take":"Talk","language":7})"),
              "error: " + std::string(transcribe::allowance_used_up_text));
    // Neither failed call may leave a transcript, not even an empty one.
    EXPECT_FALSE(fs::exists(lib_.take("Talk") / "transcript.json"));
    EXPECT_EQ(call("transcribe", R"({"take":"Gone"})"), "error: no take Gone (list_takes gives them)");
}

TEST(TranscriptWords, SpeakerLabelsCountAsWords) {
    core::Transcript two{.language = "en",
                         .model = "m",
                         .segments = {{.start = 0, .end = 1, .text = "Hello there.", .speaker = core::Speaker::You},
                                      {.start = 1, .end = 2, .text = "Hi\u3000again.", .speaker = core::Speaker::Guest}}};
    EXPECT_EQ(two.plain_text(), "You: Hello there.\n\nGuest: Hi\u3000again.");
    // "You:", "Hello", "there.", "Guest:", "Hi" and "again." make 6. The ideographic space U+3000
    // between the last two parts words just as an ASCII blank does.
    EXPECT_EQ(mcp::count_words(two.plain_text()), 6u);
    EXPECT_EQ(mcp::count_words(""), 0u);
    EXPECT_EQ(mcp::count_words("  \n "), 0u);
}

TEST_F(GatewayTools, ChaptersNamedByTheGateway) {
    fs::path folder = lib_.add_take("Talk", plain_project(120));
    core::Transcript transcript{.language = "en",
                                .model = "zephra europe",
                                .segments = {{.start = 1, .end = 3, .text = "Ovens heat up."},
                                             {.start = 70, .end = 72, .text = "Now the bread."}}};
    ASSERT_TRUE(transcript.to_json(folder / "transcript.json"));
    // Planned before the first call, which must not use it. The check that no chat request was
    // made shows that the answer is still there for the second call.
    gateway_.plan(plan_of({}, {answer(200, chat_reply(R"(["Heating the oven.", "  Baking bread..."])"))}));

    // No chapters to name: the empty list is written, then the naming fails.
    EXPECT_EQ(call("set_chapters", R"({"take":"Talk","chapters":[],"name_with_ai":true})"),
              "error: This take has no chapters to name.");
    EXPECT_TRUE(gateway_.requests("chat").empty());

    // The chapters come out of order and the earliest starts at 5. They are sorted, the first is
    // moved to 0, and the gateway's titles are given out in that order. Blanks around a title and
    // dots at its end go: "  Baking bread..." becomes "Baking bread".
    EXPECT_EQ(call("set_chapters",
                   R"({"take":"Talk","chapters":[{"start":65,"title":"b"},{"start":5,"title":"a"}],"name_with_ai":true})"),
              R"({"chapters":[{"start":0.0,"title":"Heating the oven"},{"start":65.0,"title":"Baking bread"}],"take":"Talk"})");
    auto stored = core::Transcript::load(folder / "transcript.json");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->chapters, (std::vector<core::Chapter>{{0, "Heating the oven"}, {65, "Baking bread"}}));

    // A failed naming keeps the chapters written before it.
    gateway_.plan(plan_of({}, {answer(200, chat_reply("no titles here"))}));
    EXPECT_EQ(call("set_chapters", R"({"take":"Talk","chapters":[{"start":0,"title":"x"},{"start":60,"title":"y"}],)"
                                   R"("name_with_ai":true})"),
              "error: zephra's answer had no titles in it");
    EXPECT_EQ(core::Transcript::load(folder / "transcript.json")->chapters,
              (std::vector<core::Chapter>{{0, "x"}, {60, "y"}}));
}

TEST_F(GatewayTools, TheDefaultVideoOfAHandOverIsTheFirstMp4WithCaptions) {
    lib_.add_take("Talk", plain_project(4));
    const fs::path f = lib_.folder();
    // Two files here have an .srt of their own name and still don't count: Talk.gif is no MP4, and
    // the ending of Talk 2.MP4 is in capitals, which isn't matched. The .mp4 files have no
    // captions, so there is no default to pick.
    for (std::string_view name : {"Talk.gif", "Talk.srt", "Talk 1.mp4", "Talk 3.mp4", "Talk 2.MP4", "Talk 2.srt"})
        ASSERT_TRUE(base::write_file(f / name, "x"));
    std::vector<fs::path> exports = {f / "Talk 1.mp4", f / "Talk 2.MP4", f / "Talk.gif"};
    EXPECT_EQ(mcp::take_mp4_exports(exports), std::nullopt);
    EXPECT_EQ(call("send_to_harborline", R"({"take":"Talk"})"),
              "error: no export of this take has captions: export it with captions files or burned first");

    ASSERT_TRUE(base::write_file(f / "Talk 0.mp4", "x"));
    ASSERT_TRUE(base::write_file(f / "Talk 0.srt", "x"));
    exports = {f / "Talk 0.mp4", f / "Talk 1.mp4", f / "Talk 3.mp4"};
    EXPECT_EQ(mcp::take_mp4_exports(exports), f / "Talk 0.mp4");

    // Harborline is not installed: the hand-over file is written and the person is asked to open it.
    EXPECT_EQ(call("send_to_harborline", R"({"take":"Talk","file":"   "})"),
              "error: Open Harborline: it picks the video up when it opens.");
    // The file argument was only blanks, which counts as not given, so the hand-over names the
    // default, Talk 0.mp4, and the .srt beside it. It is there although the call ended in an
    // error.
    auto handoff = parse(read_bytes(home_.config / "quorvane" / "handoff" / "harborline-reshape.json"));
    EXPECT_EQ(*handoff.string_at("media"), (f / "Talk 0.mp4").string());
    EXPECT_EQ(*handoff.string_at("title"), "Talk");
    EXPECT_EQ(*handoff.string_at("transcript"), (f / "Talk 0.srt").string());
}

TEST_F(GatewayTools, AHandOverStartsHarborline) {
    lib_.add_take("Talk", plain_project(4));
    const fs::path f = lib_.folder();
    for (std::string_view name : {"Talk 1.mp4", "Talk 1.srt", "Talk 2.mp4"}) ASSERT_TRUE(base::write_file(f / name, "x"));
    fs::path program = home_.data / "Programs" / "Harborline" / "harborline";
    fs::create_directories(program.parent_path());
    fs::path started = home_.root / "harborline-started";
    // A shell script takes the program's place and leaves a file as proof that it ran. The path is
    // in single quotes so that blanks in it don't split it, and the script needs the mode set
    // below to be started.
    ASSERT_TRUE(base::write_file(program, "#!/bin/sh\ntouch '" + started.string() + "'\n"));
    ::chmod(program.c_str(), 0755);

    EXPECT_EQ(call("send_to_harborline", R"({"take":"Talk"})"),
              R"({"note":"Harborline's Reshape window is open with the video and its transcript","sent":")" +
                  (f / "Talk 1.mp4").string() + R"("})");
    // The tool may answer before the script has made its file, so this waits for it; the EXPECT
    // after it decides.
    base::testing::eventually([&] { return fs::exists(started); });
    EXPECT_TRUE(fs::exists(started));

    // A file given is handed over as given, trimmed; it must have its captions beside it.
    EXPECT_EQ(call("send_to_harborline", R"({"take":"Talk","file":"  )" + (f / "Talk 2.mp4").string() + R"( "})"),
              "error: Export the video with captions first: Harborline drafts from its transcript.");
    fs::path before = fs::current_path();
    // A relative file is looked up from the current folder. That is a setting of the whole
    // process, so it is put back before the answers are checked and other tests don't inherit it.
    fs::current_path(f);
    std::string relative = call("send_to_harborline", R"({"take":"Talk","file":" Talk 1.mp4"})");
    std::string gone = call("send_to_harborline", R"({"take":"Talk","file":"Missing.mp4"})");
    fs::current_path(before);
    // "sent" repeats the path as it was given, trimmed but not made absolute.
    EXPECT_EQ(relative, R"({"note":"Harborline's Reshape window is open with the video and its transcript","sent":"Talk 1.mp4"})");
    EXPECT_EQ(gone, "error: Missing.mp4 isn't there any more: export the take again.");
    EXPECT_EQ(call("send_to_harborline", R"({"file":"Talk 1.mp4"})"), "error: take is required");
}
