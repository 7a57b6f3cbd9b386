// The transcript panel in the page model: its views, the region choice written to
// settings.json, the chapter rows writing transcript.json, and transcriptions and chapter
// titles run through the local HTTPS stand-in of the AI gateway.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "app/editor/export/tests/page_support.hpp"
#include "app/editor/transcript/panel.hpp"
#include "base/file.hpp"
#include "core/captions.hpp"
#include "core/settings.hpp"
#include "core/transcript.hpp"

// The gateway's stand-in and its fixtures are the transcription client's own.
#undef TEST_DATA_DIR
// The define has to stand before the include below, so that what expands this macro from here on
// finds the transcription client's data folder instead of the one the build set.
#define TEST_DATA_DIR SOURCE_DIR "/transcribe/tests/data"
#include "transcribe/tests/support.hpp"

using namespace vesperlark;
using namespace vesperlark::editor::transcript;
using namespace panel_test;
using namespace transcribe_test;

namespace {

// The two segments hold three spoken words, but the panel counts five: its count includes the
// speaker labels "You:" and "Guest:" of the plain text. Without chapters the list is empty, which
// brings up the sentence shown in place of the rows.
core::Transcript spoken(std::vector<core::Chapter> chapters = {}) {
    return {.language = "en",
            .model = "zephra china",
            .segments = {{0.5, 1.5, "Hello there.", core::Speaker::You}, {2.0, 3.0, "Hi.", core::Speaker::Guest}},
            .chapters = std::move(chapters)};
}

// One take folder in a temporary directory, with the panel mounted on it. `home` is declared
// before `page`, so it is built first and outlives the page. The take starts without a
// transcript.json; a test that wants the transcript view writes one before calling mount().
struct TranscriptPage {
    Home home;
    fs::path dir = make_temp_dir("transcript-panel");
    fs::path folder = dir / "Demo";
    std::unique_ptr<ui::Headless> page;

    TranscriptPage() { fs::create_directories(folder); }
    ~TranscriptPage() { fs::remove_all(dir); }

    // Mounting is a step of its own, not part of the constructor, so that a test can first write
    // the transcript, make the take or plan the gateway's answers.
    void mount() {
        page = std::make_unique<ui::Headless>(transcript_panel_of(folder));
        page->settle();
    }
    bool has(const Q& q) { return page->find(q).has_value(); }
    // Finds the button by its visible text at the moment of the click, so it keeps working after
    // the view has been redrawn.
    void click(const std::string& text) {
        page->click(page->get({.tag = "button", .text = text}));
        page->settle();
    }
    // The paragraph tag matters: the progress text of a running transcription has the same class
    // but is a span. The same paragraph style carries the idle sentence and the transcript's
    // summary.
    std::string hint() { return page->text_of(page->get({.tag = "p", .cls = "hint"})); }
    // Loads the file again on every call, so an expectation on it checks what was written to disk
    // and not what the page shows.
    std::optional<core::Transcript> stored() { return core::Transcript::load(folder / "transcript.json"); }
    // The two kinds of work show themselves differently, a progress bar for a transcription and a
    // sentence for chapter naming, so both must be gone. It returns at once when neither is on
    // show, so call it after the click that starts the work. A timeout fails the test but returns
    // from this function only; the caller's next lines still run.
    void wait_idle() {
        ASSERT_TRUE(run_until(*page, [&] { return !has({.cls = "progress"}) && !has({.text = "Naming the chapters\u2026"}); },
                              std::chrono::minutes(5)))
            << "the transcription never ended";
    }
};

}  // namespace

TEST(TranscriptPanel, IdleViewAndTheRegionChoice) {
    TranscriptPage t;
    t.mount();
    EXPECT_EQ(t.page->text_of(t.page->get({.tag = "h2"})), "Transcript");
    EXPECT_TRUE(has_class(*t.page, t.page->get({.tag = "div", .cls = "transcript"}), "export"));
    EXPECT_EQ(t.hint(), "Captions, chapters and a transcript for Harborline. The sound is sent to zephra in China.");
    // This id is used again after the click, so the test also needs the row to stay the same
    // element when the choice changes.
    uint32_t row = t.page->get({.cls = "segmented"});
    EXPECT_EQ(button_texts(*t.page, row), (std::vector<std::string>{"Europe", "China", "United States"}));
    EXPECT_EQ(on_buttons(*t.page, row), (std::vector<std::string>{"China"}));
    EXPECT_TRUE(t.has({.tag = "button", .cls = "primary", .text = "Transcribe"}));

    t.click("United States");
    EXPECT_EQ(t.hint(), "Captions, chapters and a transcript for Harborline. The sound is sent to zephra in United States.");
    EXPECT_EQ(on_buttons(*t.page, row), (std::vector<std::string>{"United States"}));
    // Reads the settings file back, since the button and the sentence could change on the page
    // without the choice being saved.
    auto saved = core::parse_settings(base::read_file(t.home.data / "Tidy Motion" / "settings.json").value());
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->ai_region, core::AiRegion::Usa);
}

TEST(TranscriptPanel, TheTranscriptViewCountsWordsAndNamesItsLanguageAndSpeakers) {
    // The summary joins the parts it has: "en" and "swedish" are put in capitals as they stand, an
    // empty language is left out with its separator, and segments without a speaker give no
    // speaker part. Two segments of six words make 12; no segments at all still give "0 words".
    struct Case {
        core::Transcript transcript;
        const char* summary;
    } cases[] = {
        {spoken(), "5 words \u00b7 EN \u00b7 You and a guest"},
        {{.language = "", .model = "m", .segments = {{0, 1, "one two three four five six", std::nullopt},
                                                     {1, 2, "seven eight nine ten eleven twelve", std::nullopt}}},
         "12 words"},
        {{.language = "swedish", .model = "m"}, "0 words \u00b7 SWEDISH"},
    };
    for (const auto& c : cases) {
        TranscriptPage t;
        ASSERT_TRUE(c.transcript.to_json(t.folder / "transcript.json"));
        t.mount();
        EXPECT_EQ(t.hint(), c.summary);
        EXPECT_EQ(t.page->text_of(t.page->get({.cls = "transcript-text"})), c.transcript.plain_text());
        EXPECT_TRUE(t.has({.tag = "button", .text = "Copy text"}));
        EXPECT_TRUE(t.has({.tag = "button", .text = "Transcribe again"}));
        EXPECT_TRUE(t.has({.tag = "h3", .text = "Chapters"}));
        EXPECT_TRUE(t.has({.cls = "hint", .text = "None: the take is too short, or says too little, for chapters."}));
        EXPECT_FALSE(t.has({.tag = "button", .text = "Name with AI"}));
        EXPECT_FALSE(t.has({.text = "Europe"})) << "no region choice once a transcript is shown";
    }
    // Pins the exact text the five words come from: each turn begins with its speaker's label, and
    // a blank line separates the turns.
    TranscriptPage t;
    ASSERT_TRUE(spoken().to_json(t.folder / "transcript.json"));
    t.mount();
    EXPECT_EQ(t.page->text_of(t.page->get({.cls = "transcript-text"})), "You: Hello there.\n\nGuest: Hi.");
}

TEST(TranscriptPanel, ChapterRowsRetitleAndJoinWritingTheFile) {
    TranscriptPage t;
    ASSERT_TRUE(spoken({{0, "Start"}, {95, "Middle"}, {240, "End"}, {3725, "Late"}}).to_json(t.folder / "transcript.json"));
    t.mount();
    // Asks the page anew on each call, because joining chapters changes the rows.
    auto clocks = [&] {
        std::vector<std::string> out;
        for (uint32_t id : t.page->find_all({.cls = "chapter-at"})) out.push_back(t.page->text_of(id));
        return out;
    };
    // Hours appear only when needed: 95 s is 1:35, while 3725 s is 3600 + 120 + 5, so 1:02:05 with
    // the minutes padded to two digits.
    EXPECT_EQ(clocks(), (std::vector<std::string>{"0:00", "1:35", "4:00", "1:02:05"}));
    EXPECT_EQ(t.page->find_all({.cls = "chapter-remove"}).size(), 3u) << "the first row has no ×";
    // As the first row has no such button, button number i belongs to row i + 1: this one, number
    // 0, joins the chapter at 95 s to the one at 0.
    uint32_t remove = t.page->get({.cls = "chapter-remove"});
    EXPECT_EQ(attr_of(*t.page, remove, "title"), "Join it to the chapter before");
    EXPECT_TRUE(t.has({.tag = "button", .text = "Name with AI"}));
    EXPECT_TRUE(t.has({.cls = "hint", .text = "Times are in the recording; exports move them to match cuts and speed."}));

    std::vector<uint32_t> fields = t.page->find_all({.tag = "input"});
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(prop_of(*t.page, fields[1], "value"), "Middle");
    // The change event carries the raw text of the field; the spaces around the title are trimmed
    // before it is stored.
    t.page->fire(fields[0], "change", *json::parse(R"({"value": "  Intro  "})"));
    t.page->settle();
    EXPECT_EQ(t.stored()->chapters[0].title, "Intro");
    EXPECT_EQ(prop_of(*t.page, t.page->find_all({.tag = "input"})[0], "value"), "Intro");
    t.page->fire(t.page->find_all({.tag = "input"})[3], "change", *json::parse(R"({"value": ""})"));
    t.page->settle();
    EXPECT_EQ(t.stored()->chapters[3].title, "") << "an emptied title is stored empty";

    // × on the second row: its stretch goes to the first chapter.
    t.page->click(t.page->find_all({.cls = "chapter-remove"})[0]);
    t.page->settle();
    // Only the entry at 95 s goes. The first chapter keeps its start and title, and now reaches to
    // 240 s because a chapter ends where the next begins.
    EXPECT_EQ(t.stored()->chapters, (std::vector<core::Chapter>{{0, "Intro"}, {240, "End"}, {3725, ""}}));
    EXPECT_EQ(clocks(), (std::vector<std::string>{"0:00", "4:00", "1:02:05"}));
    EXPECT_EQ(t.stored()->segments, spoken().segments) << "the segments are written back whole";
    // The rows are now 0, 240 and 3725 s, so button 1 is the last row's. After it one button is
    // left, for 240 s, and the next click takes that.
    t.page->click(t.page->find_all({.cls = "chapter-remove"})[1]);
    t.page->settle();
    t.page->click(t.page->get({.cls = "chapter-remove"}));
    t.page->settle();
    EXPECT_EQ(t.stored()->chapters, (std::vector<core::Chapter>{{0, "Intro"}}));
    // A single chapter has none before it to be joined to, so no button remains.
    EXPECT_FALSE(t.has({.cls = "chapter-remove"}));
}

TEST(TranscriptPanel, RemovingAnyChapterPutsTheFirstAtZero) {
    TranscriptPage t;
    ASSERT_TRUE(spoken({{12.5, "Late start"}, {75.9, "Next"}, {200, "Last"}}).to_json(t.folder / "transcript.json"));
    t.mount();
    // The clock drops the fraction and does not round: 75.9 s shows as 1:15, not 1:16.
    EXPECT_EQ(t.page->text_of(t.page->find_all({.cls = "chapter-at"})[1]), "1:15");
    // Button 1 is the third row's, the chapter at 200 s, so the removal itself does not touch the
    // first chapter.
    t.page->click(t.page->find_all({.cls = "chapter-remove"})[1]);
    t.page->settle();
    // The first start moves from 12.5 to 0 although another chapter was removed. The second keeps
    // 75.9 with its fraction, so the shown clock is never what gets written back.
    EXPECT_EQ(t.stored()->chapters, (std::vector<core::Chapter>{{0, "Late start"}, {75.9, "Next"}}));
}

TEST(TranscriptPanel, ATranscriptReplacedByAnotherWriterShowsAndAnEditGoesOntoIt) {
    TranscriptPage t;
    ASSERT_TRUE(spoken({{0, "Start"}, {95, "Middle"}}).to_json(t.folder / "transcript.json"));
    t.mount();
    // An assistant's set_chapters while the panel is open.
    ASSERT_TRUE(spoken({{0, "Welcome"}, {40, "Setup"}, {95, "Middle"}}).to_json(t.folder / "transcript.json"));
    // The panel has to notice the new file by itself, with no click to prompt it, so the loop is
    // run until the third row appears.
    ASSERT_TRUE(run_until(*t.page, [&] { return t.page->find_all({.cls = "chapter-at"}).size() == 3; }))
        << "the new chapters never showed";
    ASSERT_EQ(t.page->find_all({.tag = "input"}).size(), 3u) << "the new chapters show";
    // Field 1 is now the chapter at 40 s; before the other write it was the one at 95 s. The edit
    // must land on the new list and leave the two chapters around it alone.
    t.page->fire(t.page->find_all({.tag = "input"})[1], "change", *json::parse(R"({"value": "Getting set up"})"));
    t.page->settle();
    EXPECT_EQ(t.stored()->chapters,
              (std::vector<core::Chapter>{{0, "Welcome"}, {40, "Getting set up"}, {95, "Middle"}}));
}

TEST(TranscriptPanel, AnEditBeforeThePanelSawTheOtherWriterGoesToTheChapterThatStartsThere) {
    // An edit is matched to the file by the chapter's start time, not by its row number. With a
    // chapter added at 40 s, row 1 of the file is "Setup", yet the edit made on the shown row 1
    // must reach the chapter at 95 s. When no chapter starts there any more, the edit is dropped
    // and the file keeps what the other writer put in it.
    struct Case {
        const char* what;
        std::vector<core::Chapter> outside;  // written by the other writer before the edit
        bool remove;                         // × rather than a new title, on the shown row 1 (95 s)
        std::vector<core::Chapter> stored;
    };
    const std::vector<Case> cases = {
        {"a chapter added before it", {{0, "Start"}, {40, "Setup"}, {95, "Middle"}}, false,
         {{0, "Start"}, {40, "Setup"}, {95, "Retitled"}}},
        {"other titles changed", {{0, "Opening"}, {95, "Middle"}}, false, {{0, "Opening"}, {95, "Retitled"}}},
        {"the chapter gone: the other writer's chapters stay", {{0, "Only"}}, false, {{0, "Only"}}},
        {"× with a chapter added before it", {{0, "Start"}, {40, "Setup"}, {95, "Middle"}}, true,
         {{0, "Start"}, {40, "Setup"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TranscriptPage t;
        ASSERT_TRUE(spoken({{0, "Start"}, {95, "Middle"}}).to_json(t.folder / "transcript.json"));
        t.mount();
        // The ids are taken before the file is replaced, so the event below comes from a row that
        // still shows the earlier chapters.
        std::vector<uint32_t> fields = t.page->find_all({.tag = "input"});
        uint32_t remove = t.page->get({.cls = "chapter-remove"});
        // Written and edited within one turn of the main loop, before the watcher looks.
        ASSERT_TRUE(spoken(c.outside).to_json(t.folder / "transcript.json"));
        if (c.remove) t.page->click(remove);
        else t.page->fire(fields[1], "change", *json::parse(R"({"value": "Retitled"})"));
        t.page->settle();
        EXPECT_EQ(t.stored()->chapters, c.stored);
        EXPECT_EQ(t.stored()->segments, spoken().segments);
        // Even when the edit was dropped, the panel must move on to the file's chapters: the third
        // case goes from two rows to one.
        EXPECT_EQ(t.page->find_all({.cls = "chapter-at"}).size(), c.stored.size()) << "the panel shows what was written";
    }
}

TEST(TranscriptPanel, AMissingCredentialFailsAboveTheIdleView) {
    TranscriptPage t;
    t.mount();
    t.click("Transcribe");
    t.wait_idle();
    EXPECT_EQ(t.page->text_of(t.page->get({.tag = "p", .cls = "error"})),
              "There's no zephra credential on this computer: set ZEPHRA_API_KEY, then try again.");
    EXPECT_TRUE(t.has({.tag = "button", .text = "Transcribe"})) << "its Transcribe is the retry";
    // A failed run must leave no file behind, since a transcript.json in the folder is what brings
    // up the transcript view in place of the idle one.
    EXPECT_FALSE(fs::exists(t.folder / "transcript.json"));
}

namespace {

// The credential is set before each test's body, and so before any click. Without it a run ends
// with the missing credential's message and does not get as far as the gateway.
struct WithGateway : ::testing::Test {
    TranscriptPage t;
    GatewayStandIn gateway;
    void SetUp() override { ::setenv("ZEPHRA_API_KEY", "test-credential", 1); }
};

// A tone with one digitally silent window: two pieces for a recording over 620 s.
fs::path tone_with_gap(const fs::path& dir, double seconds, double gap_from, double gap_to) {
    // Samples are 16,000 a second, so 700 s make 11,200,000 of them. The gap must lie inside the
    // recording with its start not after its end, as it is turned into iterators unchecked.
    std::vector<int16_t> samples(static_cast<size_t>(seconds * 16'000));
    // A step of 0.173 radians a sample is about 440 Hz at this rate, and the peak of 8,000 is
    // about a quarter of the 16-bit range.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(8'000 * std::sin(0.173 * double(i)));
    // For a gap from 585.0 to 585.3 s this clears samples 9,360,000 up to 9,364,800, which is
    // 4,800 zeros.
    std::fill(samples.begin() + static_cast<long>(gap_from * 16'000), samples.begin() + static_cast<long>(gap_to * 16'000), 0);
    fs::path wav = dir / "tone.wav";
    samples_wav(samples, wav);
    return wav;
}

}  // namespace

TEST_F(WithGateway, TranscribeShowsProgressThenTheTranscript) {
    speech_wav("Hello world. This is a short test.", t.dir / "speech.wav");
    make_take(t.folder, {t.dir / "speech.wav"});
    json::Value first = answer(200, verbose_answer("English", {{"hello", 0.1, 0.5}, {"world.", 0.6, 1.0}, {"this", 2.0, 2.2},
                                                               {"is", 2.2, 2.3}, {"a", 2.3, 2.4}, {"short", 2.4, 2.7},
                                                               {"test.", 2.7, 3.0}},
                                                   {}));
    // The gateway holds this answer until the test releases "go", so the busy view can be looked
    // at without racing the reply.
    first["wait_for"] = "go";
    gateway.plan(plan_of({first}));
    t.mount();
    t.click("Transcribe");
    EXPECT_TRUE(t.has({.cls = "progress"}));
    // The percentage depends on how far the work has got, so only its form is checked.
    EXPECT_THAT(t.page->text_of(t.page->get({.tag = "span", .cls = "hint"})),
                testing::MatchesRegex("Transcribing with zephra\u2026 [0-9]+%"));
    EXPECT_TRUE(t.has({.tag = "button", .text = "Cancel"}));
    EXPECT_FALSE(t.has({.tag = "button", .text = "Transcribe"})) << "no content while busy without a transcript";
    // Waits until the request has arrived before the answer is let go.
    gateway.await_request("transcriptions", 0);
    gateway.release("go");
    t.wait_idle();
    EXPECT_FALSE(t.has({.tag = "p", .cls = "error"}));
    EXPECT_EQ(t.hint(), "7 words \u00b7 EN");
    // The text comes from the planned answer's words, in small letters, and not from the sentence
    // spoken into the sound file.
    EXPECT_EQ(t.page->text_of(t.page->get({.cls = "transcript-text"})), "hello world. this is a short test.");
    // "world." ends at 1.0 s and "this" starts at 2.0 s, while the other words follow each other
    // within 0.1 s.
    EXPECT_EQ(t.stored()->segments.size(), 2u);  // split at the pause
}

TEST_F(WithGateway, CancelEndsThePieceOnItsWayAndKeepsTheEarlierTranscript) {
    // At 700 s the recording is over the 620 s limit and makes two pieces, so there is a second
    // one that a cancel must hold back.
    make_take(t.folder, {tone_with_gap(t.dir, 700, 585.0, 585.3)}, 700);
    ASSERT_TRUE(spoken({{0, "Start"}, {95, "Middle"}}).to_json(t.folder / "transcript.json"));
    // Kept as raw text, so that even a rewrite with equal content would show up in the comparison
    // at the end.
    std::string before = base::read_file(t.folder / "transcript.json").value();
    json::Value first = answer(200, verbose_answer("english", {{"one", 1, 2}}, {}));
    first["wait_for"] = "never";  // the gateway takes the piece and never answers
    gateway.plan(plan_of({first}));
    t.mount();
    t.click("Transcribe again");
    // The old transcript stays under the bar, its controls disabled.
    EXPECT_TRUE(t.has({.cls = "progress"}));
    EXPECT_TRUE(disabled(*t.page, t.page->get({.tag = "button", .text = "Copy text"})));
    EXPECT_TRUE(disabled(*t.page, t.page->get({.tag = "button", .text = "Transcribe again"})));
    EXPECT_TRUE(disabled(*t.page, t.page->get({.tag = "button", .text = "Name with AI"})));
    EXPECT_TRUE(disabled(*t.page, t.page->get({.tag = "input"})));
    EXPECT_TRUE(disabled(*t.page, t.page->get({.cls = "chapter-remove"})));
    // Cancelling only once the gateway has the piece makes this a cancel of a request in flight,
    // not of one still being prepared.
    gateway.await_request("transcriptions", 0);
    t.click("Cancel");
    // "never" is not released anywhere, so this wait can end only because the cancel gave up the
    // open request.
    t.wait_idle();
    EXPECT_FALSE(t.has({.cls = "error"})) << "a cancel is no failure";
    EXPECT_EQ(t.hint(), "5 words \u00b7 EN \u00b7 You and a guest");
    EXPECT_EQ(base::read_file(t.folder / "transcript.json").value(), before);
    // One request in all: the second piece was not sent after the cancel, and the first was not
    // tried again.
    EXPECT_EQ(gateway.requests("transcriptions").size(), 1u);
}

TEST_F(WithGateway, NameWithAiTitlesFromTheFileOrFails) {
    ASSERT_TRUE(spoken({{0, "Start"}, {60, "Later"}}).to_json(t.folder / "transcript.json"));
    json::Value message = json::Value::object();
    message["role"] = "assistant";
    // The titles come as a JSON array inside the message's text, one for each chapter in order:
    // the first goes to 0 s, the second to 60 s.
    message["content"] = R"(["Saying hello", "The reply"])";
    json::Value choice = json::Value::object();
    choice["message"] = std::move(message);
    json::Value reply = json::Value::object();
    reply["choices"] = json::Array{std::move(choice)};
    // The first list, for transcriptions, is empty because naming sends no sound; the second holds
    // the one reply that the first click uses.
    gateway.plan(plan_of({}, {answer(200, reply)}));
    t.mount();
    t.click("Name with AI");
    EXPECT_TRUE(t.has({.tag = "p", .cls = "hint", .text = "Naming the chapters\u2026"}));
    EXPECT_FALSE(t.has({.tag = "button", .text = "Cancel"})) << "chapter naming has no cancel";
    t.wait_idle();
    EXPECT_FALSE(t.has({.cls = "error"}));
    std::vector<uint32_t> fields = t.page->find_all({.tag = "input"});
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(prop_of(*t.page, fields[0], "value"), "Saying hello");
    EXPECT_EQ(prop_of(*t.page, fields[1], "value"), "The reply");

    // transcript.json deleted outside the window: the sentence, and the shown transcript stays.
    fs::remove(t.folder / "transcript.json");
    // Naming works from the file on disk and not from the transcript on show, so it fails here
    // although the panel still lists both chapters.
    t.click("Name with AI");
    t.wait_idle();
    EXPECT_EQ(t.page->text_of(t.page->get({.tag = "p", .cls = "error"})), "Transcribe the take first.");
    EXPECT_EQ(t.page->find_all({.tag = "input"}).size(), 2u);
}
