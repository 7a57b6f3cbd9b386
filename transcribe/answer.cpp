/*
 * Turns one parsed transcription answer into timed words and a language. piece_words drives the
 * main path: it collects the word list, splits the segments' texts into tokens and copies their
 * spelling onto the words, or uses whole segments when no word is usable. Malformed members are
 * skipped rather than reported, so a bad answer yields fewer items or none. The functions keep no
 * state between calls; the caller's offset shifts each answer's times.
 */
#include "transcribe/answer.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/unicode.hpp"

namespace vesperlark::transcribe {
namespace json = base::json;

namespace {

// Names must be entered in lower case, because language_code lower-cases its input and then
// compares exactly.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> language_codes{{
    {"english", "en"},   {"french", "fr"},  {"german", "de"},   {"spanish", "es"}, {"italian", "it"},
    {"portuguese", "pt"}, {"dutch", "nl"},  {"arabic", "ar"},   {"chinese", "zh"}, {"japanese", "ja"},
    {"korean", "ko"},    {"russian", "ru"}, {"turkish", "tr"},  {"polish", "pl"},
}};

// A missing member and one of another type both give null, so callers need a single test.
const json::Array* array_at(const json::Value& answer, std::string_view key) {
    const json::Value* member = answer.find(key);
    return member && member->is_array() ? &member->as_array() : nullptr;
}

}  // namespace

// The view returned points at a string literal of the table and stays valid for the whole run.
std::optional<std::string_view> language_code(std::string_view name) {
    std::string key = base::to_lower(base::trim(name));
    for (const auto& [language, code] : language_codes)
        if (key == language) return code;
    return std::nullopt;
}

// " English" gives "en"; "Swedish", not in the table, gives "swedish"; a code such as "en" passes
// through unchanged. A blank name gives none.
std::optional<std::string> answer_language(const json::Value& answer) {
    const std::string* language = answer.string_at("language");
    if (!language) return std::nullopt;
    std::string name = base::to_lower(base::trim(*language));
    if (auto code = language_code(name)) return std::string(*code);
    if (name.empty()) return std::nullopt;
    return name;
}

std::optional<TimedWord> json_seconds(const json::Value& item, double offset, std::string_view key) {
    const std::string* text = item.string_at(key);
    const json::Value* start = item.find("start");
    const json::Value* end = item.find("end");
    if (!text || !start || !end || !start->is_number() || !end->is_number()) return std::nullopt;
    std::string_view trimmed = base::trim(*text);
    double s = start->as_double();
    double e = end->as_double();
    // Written as a negated comparison so that a NaN time is refused too; an item with equal start
    // and end is kept.
    if (trimmed.empty() || !(e >= s)) return std::nullopt;
    // With an offset of 600, an item from 1.5 to 2.0 becomes 601.5 to 602.0.
    return TimedWord{.text = std::string(trimmed), .start = s + offset, .end = e + offset};
}

std::vector<TimedWord> words_of_answer(const json::Value& answer, double offset) {
    std::vector<TimedWord> words;
    if (const json::Array* items = array_at(answer, "words"))
        for (const json::Value& item : *items)
            if (item.is_object())
                if (auto word = json_seconds(item, offset, "word")) words.push_back(std::move(*word));
    return words;
}

std::vector<std::string> segment_tokens(const json::Value& answer) {
    std::vector<std::string> tokens;
    const json::Array* items = array_at(answer, "segments");
    if (!items) return tokens;
    for (const json::Value& item : *items) {
        if (!item.is_object()) continue;
        const std::string* text = item.string_at("text");
        if (!text) continue;
        std::string token;
        for (size_t at = 0; at < text->size();) {
            size_t from = at;
            char32_t c = base::next_char(*text, at);
            if (base::is_white_space(c)) {
                if (!token.empty()) tokens.push_back(std::move(token));
                // A moved-from string has unspecified contents, so it is cleared before the next
                // token.
                token.clear();
            } else {
                // Copies the character's original bytes, so multi-byte characters stay whole.
                token.append(*text, from, at - from);
            }
        }
        // The end of a segment also ends a token, so words of neighbouring segments never run
        // together.
        if (!token.empty()) tokens.push_back(std::move(token));
    }
    return tokens;
}

// "Don't!" becomes "dont", which lets a bare word match its punctuated form. Text made only of
// punctuation gives an empty key.
std::string spelling_key(std::string_view text) {
    std::string key;
    for (size_t at = 0; at < text.size();) {
        size_t from = at;
        char32_t c = base::next_char(text, at);
        // Each character is lower-cased on its own, as it stands, without its neighbours.
        if (base::is_alphabetic(c) || base::is_numeric(c)) key += base::to_lower(text.substr(from, at - from));
    }
    return key;
}

// Walks both lists forward together. For the words "hello", "world" and the tokens "Hello,",
// "big", "World!", the first match moves the cursor to 1; "world" then skips "big" and takes
// "World!". A word without a match keeps its text and leaves the cursor, so one odd word does not
// put the rest out of step.
void respell_words(std::vector<TimedWord>& words, std::span<const std::string> tokens) {
    size_t cursor = 0;
    std::vector<std::string> token_keys;
    token_keys.reserve(tokens.size());
    for (const std::string& token : tokens) token_keys.push_back(spelling_key(token));
    for (TimedWord& word : words) {
        std::string key = spelling_key(word.text);
        size_t stop = std::min(cursor + 4, tokens.size());
        for (size_t t = cursor; t < stop; ++t) {
            if (token_keys[t] == key) {
                word.text = tokens[t];
                // Tokens up to the match are used up, which keeps the spellings in spoken order.
                cursor = t + 1;
                break;
            }
        }
    }
}

std::vector<TimedWord> segment_items_of_answer(const json::Value& answer, double offset) {
    std::vector<TimedWord> items;
    const json::Array* segments = array_at(answer, "segments");
    if (!segments) return items;
    for (const json::Value& segment : *segments) {
        if (!segment.is_object()) continue;
        const json::Value* no_speech = segment.find("no_speech_prob");
        // Exactly 0.8 is dropped; a segment whose probability is missing or not a number is kept.
        if (no_speech && no_speech->is_number() && no_speech->as_double() >= 0.8) continue;
        if (auto item = json_seconds(segment, offset, "text")) items.push_back(std::move(*item));
    }
    return items;
}

std::vector<TimedWord> piece_words(const json::Value& answer, double offset) {
    std::vector<TimedWord> words = words_of_answer(answer, offset);
    if (words.empty()) return segment_items_of_answer(answer, offset);
    // Only the texts change here; number, order and times of the words stay.
    respell_words(words, segment_tokens(answer));
    return words;
}

}  // namespace vesperlark::transcribe
