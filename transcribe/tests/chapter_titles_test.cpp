// Chapter titles from the gateway's chat endpoint (its local stand-in).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support.hpp"
#include "transcribe/chapter_titles.hpp"

using namespace vesperlark;
using namespace vesperlark::transcribe;
using namespace transcribe_test;

namespace {

// A reply with one choice whose message holds `content`. It takes any JSON value, so a test can
// put a number where text belongs.
json::Value chat_reply(json::Value content) {
    json::Value message = json::Value::object();
    message["role"] = "assistant";
    message["content"] = std::move(content);
    json::Value choice = json::Value::object();
    choice["message"] = std::move(message);
    json::Value reply = json::Value::object();
    reply["choices"] = json::Array{std::move(choice)};
    return reply;
}

// One segment falls in each chapter: 0.5 s lies before the second chapter's start at 60 s and 70 s
// after it. One segment has a speaker and the other none, so a stored copy has to keep both forms.
core::Transcript two_chapters() {
    return {.language = "en",
            .model = "zephra europe",
            .segments = {{0.5, 2, "Ovens heat up.", core::Speaker::You}, {70, 72, "Now the bread.", std::nullopt}},
            .chapters = {{0, "Start"}, {60, "Later"}}};
}

}  // namespace

TEST(ChapterPrompt, LinesPerChapterFromTheSegmentsInItsSpan) {
    // A segment belongs to the chapter its start falls in, and a start equal to a chapter's start
    // counts for that chapter: "c" at 10 goes to Chapter 2. The third chapter has no speech but
    // still gets its line, so the numbering matches the titles asked for. The space after "b" is
    // kept.
    std::vector<core::Segment> segments = {{1, 2, "a"}, {5, 6, "b "}, {10, 11, "c"}, {12, 13, "d"}};
    std::vector<core::Chapter> chapters = {{0, ""}, {10, ""}, {50, ""}};
    EXPECT_EQ(chapter_prompt_lines(chapters, segments),
              (std::vector<std::string>{"Chapter 1: a b ", "Chapter 2: c d", "Chapter 3: "}));
    // 1200 characters, not bytes.
    std::string long_text;
    // "é" is two bytes in UTF-8, so 1200 characters are the first 2400 bytes; a cut at 1200 bytes
    // would leave only 600 letters.
    for (int i = 0; i < 1300; ++i) long_text += "é";
    std::vector<core::Segment> speech = {{0, 1, long_text}};
    std::vector<core::Chapter> one = {{0, ""}};
    std::string line = chapter_prompt_lines(one, speech)[0];
    EXPECT_EQ(line, "Chapter 1: " + long_text.substr(0, 2400));

    core::Transcript t = two_chapters();
    EXPECT_EQ(chapter_user_message(t.chapters, t.segments),
              "Reply with ONLY a JSON array of 2 strings, one title per chapter, in order.\n\n"
              "Chapter 1: Ovens heat up.\n\nChapter 2: Now the bread.");
    // Pins the prompt's size in bytes, so a change to its wording that alters the length has to be
    // made here too.
    EXPECT_EQ(chapter_system_message.size(), 215u);
    // The system message is pasted in unescaped, so this comparison also needs it to hold nothing
    // that JSON would escape. The quotes in the user's text do come out escaped.
    EXPECT_EQ(chapter_request_body("usa", "hi \"you\""),
              R"({"messages":[{"content":")" + std::string(chapter_system_message) +
                  R"(","role":"system"},{"content":"hi \"you\"","role":"user"}],"model":"usa","temperature":0.4})");
}

TEST(ChapterPrompt, TitlesOfTheReplyAreCleanedAndCounted) {
    struct Case {
        const char* reply;
        size_t chapters;
        base::Result<std::vector<std::string>> expected;
    };
    using V = std::vector<std::string>;
    // Only the bracketed list is read, so chatter or an object around it does no harm. Missing one
    // bracket means no titles; having both in the wrong order, or an entry that isn't a string,
    // means not the list asked for. A title with nothing left after cleaning, such as "...", fails
    // too, with the count sentence even though the counts agree.
    std::vector<Case> cases = {
        {R"(Sure! ["Baking bread", "Kneading"] Enjoy.)", 2, V{"Baking bread", "Kneading"}},
        {R"(["One step.", "  Two steps...", "Odd .", "\"Quoted\""])", 4, V{"One step", "Two steps", "Odd ", "\"Quoted\""}},
        {R"(["..."])", 1, base::fail("zephra gave 1 titles for 1 chapters")},
        {R"(["a","b","c"])", 2, base::fail("zephra gave 3 titles for 2 chapters")},
        {"no list here", 1, base::fail("zephra's answer had no titles in it")},
        {"[ only open", 1, base::fail("zephra's answer had no titles in it")},
        {"] backwards [", 1, base::fail("zephra's answer wasn't the list of titles asked for")},
        {R"([1, "b"])", 2, base::fail("zephra's answer wasn't the list of titles asked for")},
        {R"({"a": ["b"]})", 1, V{"b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(titles_of_reply(c.reply, c.chapters), c.expected) << c.reply;
    // Trimming comes first and then the dots at the end go: "Title. ." loses its last dot, and the
    // space before it stops the removal and stays.
    EXPECT_EQ(clean_title(" \u00a0Title. . "), "Title. ");
}

// Each test gets its own home, gateway and take folder. SetUp sets the credential again every
// time, so a test that unsets it doesn't affect the next one in this fixture.
struct Titling : ::testing::Test {
    Home home;
    GatewayStandIn gateway;
    fs::path take = make_temp_dir("titles");
    void SetUp() override { ::setenv("ZEPHRA_API_KEY", "chat-credential", 1); }
    void TearDown() override { fs::remove_all(take); }
    // ASSERT_TRUE here leaves only this helper: when the write fails the test is marked failed but
    // runs on.
    void store(const core::Transcript& t) { ASSERT_TRUE(t.to_json(take / "transcript.json")); }
};

TEST_F(Titling, TitlesAreStoredAndTheStartsStay) {
    // The region becomes the request's model, which the body check at the end expects as "europe".
    home.choose_region(core::AiRegion::Europe);
    store(two_chapters());
    // The first list of the plan answers transcription requests and the second chat requests.
    gateway.plan(plan_of({}, {answer(200, chat_reply(R"(Here: ["Heating the oven.", "  Baking bread..."] done)"))}));
    auto chapters = title_chapters(take);
    ASSERT_TRUE(chapters.has_value()) << chapters.error().message;
    std::vector<core::Chapter> expected = {{0, "Heating the oven"}, {60, "Baking bread"}};
    EXPECT_EQ(*chapters, expected);
    core::Transcript stored = core::Transcript::load(take / "transcript.json").value();
    // Comparing the whole transcript shows that language, model, segments and chapter starts came
    // through the rewrite; only the titles may differ.
    core::Transcript want = two_chapters();
    want.chapters = expected;
    EXPECT_EQ(stored, want);

    auto requests = gateway.requests("chat");
    ASSERT_EQ(requests.size(), 1u);
    std::vector<std::pair<std::string, std::string>> ours;
    for (const auto& h : requests[0]["headers"].as_array()) {
        std::string name = h.as_array()[0].as_string();
        // Other headers, such as those the HTTP library adds itself, are left out, so the
        // comparison covers just these four, in the order they were sent.
        if (name == "Authorization" || name == "Content-Type" || name == "X-Client-App" || name == "X-Task")
            ours.emplace_back(name, h.as_array()[1].as_string());
    }
    EXPECT_EQ(ours, (std::vector<std::pair<std::string, std::string>>{{"Authorization", "Bearer chat-credential"},
                                                                       {"Content-Type", "application/json"},
                                                                       {"X-Client-App", "tidy-motion"},
                                                                       {"X-Task", "text"}}));
    core::Transcript t = two_chapters();
    // The body is built from the transcript as it stood before titling, with the old titles
    // playing no part in the prompt.
    EXPECT_EQ(*requests[0].string_at("body"), chapter_request_body("europe", chapter_user_message(t.chapters, t.segments)));
}

TEST_F(Titling, EveryFailureLeavesTheTranscriptAsItWas) {
    store(two_chapters());
    // The raw bytes, not the parsed transcript, so even a rewrite with equal content would show.
    std::string before = base::read_file(take / "transcript.json").value();
    struct Case {
        json::Value answer;
        std::string expected;
    };
    // The chat endpoint words its errors differently from transcription: the status is followed by
    // ": " even with no message after it, 404 gets no sentence of its own, and 402 leaves out the
    // gateway's message. A reply without usable text content counts as empty, whether the choices
    // are missing, the content is a number or the body isn't JSON.
    std::vector<Case> cases = {
        {text_answer(500, ""), "zephra returned 500: "},
        {answer(503, parse_or_null(R"({"error":{"message":"busy"}})")), "zephra returned 503: busy"},
        {answer(404, parse_or_null(R"({"error":{"message":"gone"}})")), "zephra returned 404: gone"},
        {answer(401, parse_or_null("{}")), std::string(refused_credential_text)},
        {answer(402, parse_or_null(R"({"error":{"message":"Upgrade."}})")), std::string(allowance_used_up_text)},
        {answer(200, parse_or_null(R"({"choices":[]})")), "zephra's answer was empty"},
        {answer(200, chat_reply(json::Value(3))), "zephra's answer was empty"},
        {text_answer(200, "not json"), "zephra's answer was empty"},
        {answer(200, chat_reply("")), "zephra's answer had no titles in it"},
        {answer(200, chat_reply(R"(["a","b","c"])")), "zephra gave 3 titles for 2 chapters"},
    };
    // Answers are handed out in the order planned, one for each request, so the loop below must go
    // through the cases in the same order and title_chapters must send exactly one request per
    // call.
    json::Array plan;
    for (const auto& c : cases) plan.push_back(c.answer);
    gateway.plan(plan_of({}, plan));
    for (const auto& c : cases) {
        auto r = title_chapters(take);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, c.expected);
        EXPECT_EQ(base::read_file(take / "transcript.json").value(), before);
    }
}

// The checks run in a fixed order: a readable transcript, then chapters to name, then the
// credential. Each step below repairs one of them to reach the next.
TEST_F(Titling, WhatIsCheckedBeforeAnyRequest) {
    EXPECT_EQ(title_chapters(take).error().message, "Transcribe the take first.");
    // Valid JSON, but a numeric language isn't a transcript, and the sentence is the same as for a
    // missing file.
    ASSERT_TRUE(base::write_file(take / "transcript.json", "{\"language\": 1}"));
    EXPECT_EQ(title_chapters(take).error().message, "Transcribe the take first.");
    ::unsetenv("ZEPHRA_API_KEY");
    // The credential is already unset here, so getting the chapters sentence shows that chapters
    // are checked before it.
    core::Transcript none = two_chapters();
    none.chapters.clear();
    store(none);
    EXPECT_EQ(title_chapters(take).error().message, "This take has no chapters to name.");
    store(two_chapters());
    EXPECT_EQ(title_chapters(take).error().message, missing_credential_text);
    // None of the four calls reached the gateway.
    EXPECT_TRUE(gateway.requests("chat").empty());
}
