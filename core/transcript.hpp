#pragma once
// What was said in a take (transcript.json): timed segments of speech, who spoke each when
// the recording had two voices, and the video's chapters. All times are recording seconds.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.hpp"
#include "base/result.hpp"

namespace vesperlark::core {

// The person who records, or another voice.
enum class Speaker { You, Guest };

// "You" or "Guest".
std::string_view speaker_name(Speaker speaker);

struct Segment {
    double start = 0;
    double end = 0;
    std::string text;
    std::optional<Speaker> speaker;  // absent when the voices were not told apart
    bool operator==(const Segment&) const = default;
};

struct Chapter {
    double start = 0;
    std::string title;
    bool operator==(const Chapter&) const = default;
};

struct Transcript {
    std::string language;
    std::string model;
    std::vector<Segment> segments;  // in order of time
    std::vector<Chapter> chapters;  // in order of time; may be empty

    // None when the file can't be read or isn't a transcript; the reason is not kept.
    static std::optional<Transcript> load(const std::filesystem::path& path);
    // Writes the pretty form whole through a sibling temporary file, so that a reader (the
    // window, an assistant's tools) never meets half a transcript; the file system's message
    // on failure.
    base::Result<void> to_json(const std::filesystem::path& path) const;
    // Whether some segment has a speaker other than the first speaker found.
    bool has_two_speakers() const;
    // The transcript as paragraphs of text (its rules are the caption texts', captions.cpp).
    std::string plain_text() const;

    bool operator==(const Transcript&) const = default;
};

// The two-speaker test over any list of segments: a speaker differing from the first one found.
bool has_two_speakers(std::span<const Segment> segments);

// The text that Transcript::to_json writes, and the reading of one (the reader's message on
// failure, which Transcript::load drops). A speaker reads from "You" or {"You": null}.
std::string transcript_text(const Transcript& transcript);
base::Result<Transcript> parse_transcript(std::string_view text);

}  // namespace vesperlark::core

template <>
struct base::json::Enum<vesperlark::core::Speaker> {
    static constexpr std::string_view name = "variant identifier";
    static constexpr std::array<std::pair<std::string_view, vesperlark::core::Speaker>, 2> variants{
        {{"You", vesperlark::core::Speaker::You}, {"Guest", vesperlark::core::Speaker::Guest}}};
};

template <>
struct base::json::Record<vesperlark::core::Segment> {
    using S = vesperlark::core::Segment;
    static constexpr std::string_view name = "struct Segment";
    static const auto& fields() {
        static const auto table = std::make_tuple(required("start", &S::start), required("end", &S::end),
                                                  required("text", &S::text), optional("speaker", &S::speaker));
        return table;
    }
};

template <>
struct base::json::Record<vesperlark::core::Chapter> {
    using C = vesperlark::core::Chapter;
    static constexpr std::string_view name = "struct Chapter";
    static const auto& fields() {
        static const auto table = std::make_tuple(required("start", &C::start), required("title", &C::title));
        return table;
    }
};

template <>
struct base::json::Record<vesperlark::core::Transcript> {
    using T = vesperlark::core::Transcript;
    static constexpr std::string_view name = "struct Transcript";
    static const auto& fields() {
        static const auto table = std::make_tuple(
            required("language", &T::language), required("model", &T::model), required("segments", &T::segments),
            optional("chapters", &T::chapters, &default_of<std::vector<vesperlark::core::Chapter>>,
                     &omit_empty<std::vector<vesperlark::core::Chapter>>));
        return table;
    }
};
