/*
 * Checks that a transcript written as JSON matches a stored file byte for byte, that absent
 * optional parts leave no key behind, and which texts the reader takes or refuses. golden() builds
 * the value the writing tests share, and the stored transcript.json holds the same value as text,
 * so the two must change together. The tests that write files work in temporary folders, one per
 * test.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/file.hpp"
#include "core/tests/temp_dir.hpp"
#include "core/transcript.hpp"

using namespace vesperlark::core;
namespace fs = std::filesystem;

namespace {

std::string data(const char* name) { return *base::read_file(fs::path(TEST_DATA_DIR) / name); }

// The strings hold what a JSON writer must escape or pass through: quotes, a tab, a backslash, a
// control character, a line break, accented letters and a character outside the 16-bit range. The
// middle segment has no speaker, so both forms of a segment occur.
Transcript golden() {
    return {
        .language = "en",
        .model = "scribe-2",
        .segments = {{0.0, 2.5, "Hello, \"world\"\tcaf\u00e9 \\ \x01", Speaker::You},
                     {2.75, 4.125, " line\nbreak ", std::nullopt},
                     {61.5, 3725.25, "\u00c7a va ? \U0001F44B", Speaker::Guest}},
        .chapters = {{0.0, "Intro"}, {95.5, "Setup"}},
    };
}

}  // namespace

TEST(TranscriptFile, GoldenBytes) {
    fs::path dir = fresh_temp_dir("transcript_golden");
    ASSERT_TRUE(golden().to_json(dir / "transcript.json"));
    EXPECT_EQ(*base::read_file(dir / "transcript.json"), data("transcript.json"));
    // Reads the stored file rather than the one just written, so the reader is judged without
    // relying on the writer.
    auto back = Transcript::load(fs::path(TEST_DATA_DIR) / "transcript.json");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, golden());
}

TEST(TranscriptFile, OptionalKeys) {
    Transcript t = golden();
    t.chapters.clear();
    std::string text = transcript_text(t);
    EXPECT_EQ(text.find("chapters"), std::string::npos);
    // With chapters gone, the segments array is the last member: no comma may follow it, and no
    // newline may follow the closing brace.
    EXPECT_TRUE(text.ends_with("\n  ]\n}"));
    // The segment without a speaker has no speaker key.
    EXPECT_NE(text.find("\"text\": \" line\\nbreak \"\n    },"), std::string::npos) << text;
    // Missing keys must read back as an empty chapter list and an empty speaker, or the values
    // would differ.
    EXPECT_EQ(*parse_transcript(text), t);

    Transcript empty{"fr", "m", {}, {}};
    EXPECT_EQ(transcript_text(empty), "{\n  \"language\": \"fr\",\n  \"model\": \"m\",\n  \"segments\": []\n}");
}

TEST(TranscriptFile, Reading) {
    struct Case {
        const char* text;
        bool loads;
    };
    // Blank space after the object is accepted but a second value is not; unknown keys are skipped
    // but a repeated known key is refused. The row at index 3 is used again below for its error
    // message, so new rows belong after it.
    const Case cases[] = {
        {R"({"language": "en", "model": "m", "segments": []})", true},
        {"{\"language\": \"en\", \"model\": \"m\", \"segments\": []}\n  \n", true},
        {R"({"language": "en", "model": "m", "segments": []} {})", false},
        {R"({"language": "en", "model": "m", "segments": [{"start": 0, "end": 1, "text": "a", "speaker": "Host"}]})", false},
        {R"({"language": "en", "model": "m", "segments": [{"start": 0, "end": 1, "text": "a", "speaker": {"Guest": null}}]})", true},
        {R"({"language": "en", "model": "m", "segments": [{"start": 0, "end": 1, "text": "a", "speaker": null}]})", true},
        {R"({"language": "en", "model": "m", "segments": [{"start": 0, "end": 1}]})", false},
        {R"({"language": "en", "model": "m", "segments": [], "chapters": [{"start": 1}]})", false},
        {R"({"language": "en", "model": "m", "segments": [], "chapters": [{"start": 1, "title": "T", "x": 2}], "y": []})", true},
        {R"({"language": "en", "segments": []})", false},
        {R"({"language": "en", "language": "de", "model": "m", "segments": []})", false},
        {R"({"language": "en", "model": "m", "segments": [{"start": "0", "end": 1, "text": "a"}]})", false},
        {"", false},
    };
    fs::path dir = fresh_temp_dir("transcript_reading");
    for (const Case& c : cases) {
        // The rows share one file name. If a write failed, the load would judge the previous row's
        // text, hence the ASSERT.
        ASSERT_TRUE(base::write_file(dir / "transcript.json", c.text));
        EXPECT_EQ(Transcript::load(dir / "transcript.json").has_value(), c.loads) << c.text;
    }
    auto speaker = parse_transcript(cases[3].text);
    ASSERT_FALSE(speaker.has_value());
    // Columns count from 1, and 99 is the closing quote of "Host": the value starts at column 94
    // and is six characters long with its quotes.
    EXPECT_EQ(speaker.error().message, "unknown variant `Host`, expected `You` or `Guest` at line 1 column 99");
    EXPECT_FALSE(Transcript::load(dir / "missing.json").has_value());
    // A failed write gives the file system's message.
    auto failed = golden().to_json(dir / "no such folder" / "transcript.json");
    // The missing parent folder is not created on the way, so the write has to fail here.
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().message.find("No such file or directory"), std::string::npos);
}

// A segment without a speaker counts for nobody, and repeats add nothing: You, none, You is still
// one speaker, while none, Guest, You makes two in either order.
TEST(TranscriptFile, TwoSpeakers) {
    using S = std::optional<Speaker>;
    struct Case {
        std::vector<S> speakers;
        bool two;
    };
    const Case cases[] = {
        {{Speaker::You, std::nullopt, Speaker::You}, false},
        {{std::nullopt, Speaker::Guest, Speaker::You}, true},
        {{}, false},
        {{std::nullopt, std::nullopt}, false},
        {{Speaker::Guest}, false},
        {{Speaker::You, Speaker::You, Speaker::Guest}, true},
    };
    for (const Case& c : cases) {
        Transcript t{"en", "m", {}, {}};
        for (S s : c.speakers) t.segments.push_back({0, 1, "a", s});
        EXPECT_EQ(t.has_two_speakers(), c.two);
    }
}
