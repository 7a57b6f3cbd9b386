// Gateway answers turned into timed words and a language.

#include <gtest/gtest.h>

#include "base/json_value.hpp"
#include "transcribe/answer.hpp"

using namespace vesperlark::transcribe;
namespace json = base::json;

namespace {

json::Value parse(std::string_view text) { return json::parse(text).value(); }

// Expected words as text, start and end in seconds, with the piece's offset already added.
std::vector<TimedWord> words(std::vector<std::tuple<const char*, double, double>> list) {
    std::vector<TimedWord> out;
    for (auto& [t, s, e] : list) out.push_back({t, s, e});
    return out;
}

}  // namespace

// Times come from the answer's words and spelling from its segment tokens. A cursor walks the
// tokens: a match takes the token's spelling and moves the cursor past it, a miss keeps the word's
// own spelling and leaves the cursor where it was.
TEST(PieceWords, TimesFromWordsSpellingFromSegments) {
    struct Case {
        const char* what;
        const char* answer;
        double offset;
        std::vector<TimedWord> expected;
    };
    // In the second case "alpha" sees only the tokens from "Beta?" to "three", since "Alpha." is
    // four past the cursor, so "beta" can still match the first token. In the dash case both "—"
    // and "…" have an empty key and match; the cursor is then past "So", which is why the last
    // word is spelled "so". A no-speech value of 0.8 drops a segment and 0.79 keeps it, while a
    // missing or textual value counts as speech.
    std::vector<Case> cases = {
        {"spelling of the segment text, times moved by the offset",
         R"({"words":[{"word":"hello","start":0.0,"end":0.4},{"word":"world","start":0.5,"end":0.9}],
             "segments":[{"text":" Hello, world!","start":0,"end":1,"no_speech_prob":0.1}]})",
         600, words({{"Hello,", 600.0, 600.4}, {"world!", 600.5, 600.9}})},
        {"a token more than three past the cursor is not looked at; the cursor stays",
         R"({"words":[{"word":"alpha","start":0,"end":1},{"word":"beta","start":1,"end":2}],
             "segments":[{"text":"Beta? one two three Alpha.","start":0,"end":5}]})",
         0, words({{"alpha", 0, 1}, {"Beta?", 1, 2}})},
        {"don and t don't match don't",
         R"({"words":[{"word":"don","start":0,"end":1},{"word":"t","start":1,"end":2}],
             "segments":[{"text":"Don't","start":0,"end":2}]})",
         0, words({{"don", 0, 1}, {"t", 1, 2}})},
        {"backwards or blank words are dropped; integers are seconds too",
         R"({"words":[{"word":"late","start":3.0,"end":2.5},{"word":"   ","start":1,"end":2},
                      {"word":" ok ","start":4,"end":5},{"word":7,"start":1,"end":2},{"start":1,"end":2},
                      "not an object",{"word":"x","start":"1","end":2}]})",
         0, words({{"ok", 4, 5}})},
        {"no words: segments under 0.8 no-speech stand in",
         R"({"words":[],"segments":[{"text":"noise","start":0,"end":1,"no_speech_prob":0.8},
             {"text":" Said this. ","start":1,"end":3,"no_speech_prob":0.79},
             {"text":"no probability","start":3,"end":4},{"text":"text prob","start":4,"end":5,"no_speech_prob":"high"}]})",
         10, words({{"Said this.", 11, 13}, {"no probability", 13, 14}, {"text prob", 14, 15}})},
        {"words without segments keep their own spelling",
         R"({"words":[{"word":"plain","start":0,"end":1}]})", 0, words({{"plain", 0, 1}})},
        {"a word without letters matches a token without letters",
         R"({"words":[{"word":"—","start":0,"end":1},{"word":"so","start":1,"end":2}],
             "segments":[{"text":"So … so","start":0,"end":2}]})",
         0, words({{"…", 0, 1}, {"so", 1, 2}})},
        {"neither words nor segments", R"({"text":"whatever"})", 0, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(piece_words(parse(c.answer), c.offset), c.expected) << c.what;
}

// The key is what two spellings are compared by: letters and digits in lower case, without
// punctuation. "it's" becomes "its", so it would match neither "it" nor "s" alone.
TEST(PieceWords, SpellingKeysAndTokens) {
    struct Case {
        const char* text;
        const char* key;
    };
    // Lower-casing "İ" gives two code points, i and a combining dot above, and the key keeps both.
    for (auto c : std::vector<Case>{{"Hello,", "hello"}, {"it's", "its"}, {"ÉTÉ!", "été"}, {"42%", "42"}, {"...", ""},
                                    {"İ", "i̇"}})
        EXPECT_EQ(spelling_key(c.text), c.key) << c.text;
    // The no-break space splits tokens like a plain space, and a segment whose text is a number is
    // passed over without ending the list.
    EXPECT_EQ(segment_tokens(parse(R"({"segments":[{"text":" a\u00a0 b\n"},{"text":5},{"text":"c"}]})")),
              (std::vector<std::string>{"a", "b", "c"}));
}

TEST(AnswerLanguage, CodesNamesOrNone) {
    struct Case {
        const char* answer;
        std::optional<std::string> expected;
    };
    // Names are trimmed and compared without case before they become codes, so "English " gives
    // "en". A name without a code, such as "Swahili", is passed on in lower case; a blank, a
    // number or a missing field gives none.
    std::vector<Case> cases = {
        {R"({"language":"English "})", "en"}, {R"({"language":"POLISH"})", "pl"},
        {R"({"language":"Swahili"})", "swahili"}, {R"({"language":""})", std::nullopt},
        {R"({"language":"  "})", std::nullopt}, {R"({"language":3})", std::nullopt}, {R"({})", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(answer_language(parse(c.answer)), c.expected) << c.answer;
}
