#pragma once
// One transcription answer of the gateway (its verbose form) turned into the piece's timed
// words in the recording's time, and the language it names. Times come from the word list,
// spelling (capitals, punctuation) from the segments' texts; an answer without usable words
// falls back on its segments that likely hold speech.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_value.hpp"
#include "core/captions.hpp"

namespace vesperlark::transcribe {

using core::TimedWord;

// The stored code of a language name the gateway gives ("english" → "en"), compared trimmed
// and lower-cased; none for a name the table lacks.
std::optional<std::string_view> language_code(std::string_view name);

// The answer's language as the transcript stores it: a code, another lower-case name, or none.
std::optional<std::string> answer_language(const base::json::Value& answer);

// One timed item of a word object (key "word") or segment object (key "text"), moved by the
// offset; none when its text is blank, a member is missing or end < start.
std::optional<TimedWord> json_seconds(const base::json::Value& item, double offset, std::string_view key);

std::vector<TimedWord> words_of_answer(const base::json::Value& answer, double offset);
// The segments' texts split at runs of white space, in order.
std::vector<std::string> segment_tokens(const base::json::Value& answer);
// The letters and digits of the text, each lower-cased.
std::string spelling_key(std::string_view text);
// Gives each word the spelling of a matching token among the next four.
void respell_words(std::vector<TimedWord>& words, std::span<const std::string> tokens);
// Segments with a no-speech probability under 0.8 as timed items.
std::vector<TimedWord> segment_items_of_answer(const base::json::Value& answer, double offset);
// The piece's words: the respelled word list, else the segment items.
std::vector<TimedWord> piece_words(const base::json::Value& answer, double offset);

}  // namespace vesperlark::transcribe
