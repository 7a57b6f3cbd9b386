#pragma once
// Chapter titles written by the gateway's chat endpoint: what is said in each chapter goes
// out, one title per chapter comes back in a fixed form, and the cleaned titles replace the
// old ones in the take's transcript.json. The chapters' times never change here.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "core/transcript.hpp"

namespace vesperlark::transcribe {

inline constexpr std::string_view chapter_system_message =
    "You title the chapters of a video for its YouTube description. Each title is 2 to 6 words, specific to what "
    "that chapter covers, in the language the chapter is spoken in, without numbering, quotes or a final period.";

// "Chapter {n}: {text}" per chapter: the texts of the segments that start in its span, joined
// by a blank and cut to 1200 characters.
std::vector<std::string> chapter_prompt_lines(std::span<const core::Chapter> chapters,
                                              std::span<const core::Segment> segments);

// The instruction with the chapter count, a blank line, and the chapter lines a blank line apart.
std::string chapter_user_message(std::span<const core::Chapter> chapters, std::span<const core::Segment> segments);

// The compact JSON body of the chat request.
std::string chapter_request_body(std::string_view model, std::string_view user_message);

// White space trimmed at both ends, then the full stops at the end removed.
std::string clean_title(std::string_view title);

// The titles in a chat reply, cleaned, for `chapters` chapters; or the sentence why not.
base::Result<std::vector<std::string>> titles_of_reply(std::string_view reply, size_t chapters);

// Titles the take's chapters and writes transcript.json; the chapters as written, or a sentence.
base::Result<std::vector<core::Chapter>> title_chapters(const std::filesystem::path& take_folder);

}  // namespace vesperlark::transcribe
