#include "core/chapters.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "base/unicode.hpp"
#include "core/float_rules.hpp"
#include "core/time_map.hpp"

namespace vesperlark::core {
namespace {

using WordCounts = std::map<std::string, double, std::less<>>;

// The lower-cased runs of letters and digits of a text, keeping those of more than 3 characters.
std::vector<std::string> topic_words(std::string_view text) {
    std::vector<std::string> words;
    std::u32string run;
    auto flush = [&] {
        if (run.empty()) return;
        std::string word = base::to_lower(base::encode_utf8(run));
        run.clear();
        if (base::count_chars(word) > 3) words.push_back(std::move(word));
    };
    for (char32_t c : base::decode_utf8(text)) {
        if (base::is_alphabetic(c) || base::is_numeric(c)) run.push_back(c);
        else flush();
    }
    flush();
    return words;
}

// The spoken segments with their words, read once for every candidate.
struct Spoken {
    std::span<const Segment> segments;
    std::vector<std::vector<std::string>> words;

    explicit Spoken(std::span<const Segment> spoken) : segments(spoken) {
        words.reserve(spoken.size());
        for (const Segment& s : spoken) words.push_back(topic_words(s.text));
    }

    // Counts of the words of the segments that overlap [lo, hi).
    WordCounts counts(double lo, double hi) const {
        WordCounts out;
        for (size_t j = 0; j < segments.size(); ++j) {
            if (!(segments[j].end > lo && segments[j].start < hi)) continue;
            for (const std::string& w : words[j]) out[w] += 1;
        }
        return out;
    }
};

double length_of(const WordCounts& counts) {
    double sum = 0;
    for (const auto& [word, n] : counts) sum += n * n;
    return std::sqrt(sum);
}

std::optional<ChapterCandidate> score(const Spoken& spoken, double spacing, double length, size_t i) {
    if (i == 0 || i >= spoken.segments.size()) return std::nullopt;
    const Segment& segment = spoken.segments[i];
    const double s = segment.start;
    if (s < spacing || length - s < spacing) return std::nullopt;
    WordCounts before = spoken.counts(s - 60, s);
    WordCounts after = spoken.counts(s, s + 60);
    double topic = 0.6;
    if (!before.empty() && !after.empty()) {
        double dot = 0;
        for (const auto& [word, n] : before) {
            auto it = after.find(word);
            if (it != after.end()) dot += n * it->second;
        }
        double similarity = dot / (length_of(before) * length_of(after));
        topic = 0.6 * (1 - similarity);
    }
    const Segment& previous = spoken.segments[i - 1];
    double pause = clamp_to(s - previous.end, 0.0, 3.0) / 3;
    double speaker = segment.speaker != previous.speaker ? 0.1 : 0.0;
    return ChapterCandidate{s, topic + 0.4 * pause + speaker};
}

std::vector<Segment> spoken_of(std::span<const Segment> segments) {
    std::vector<Segment> spoken;
    for (const Segment& s : segments)
        if (!base::trim(s.text).empty()) spoken.push_back(s);
    return spoken;
}

// Unicode white space separates words.
std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    size_t start = std::string_view::npos;
    size_t offset = 0;
    while (offset < text.size()) {
        size_t at = offset;
        if (base::is_white_space(base::next_char(text, offset))) {
            if (start != std::string_view::npos) words.push_back(text.substr(start, at - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = at;
        }
    }
    if (start != std::string_view::npos) words.push_back(text.substr(start));
    return words;
}

bool is_filler(std::string_view word) {
    static constexpr std::array<std::string_view, 19> fillers{
        "so",   "ok",   "um",   "uh",   "et",   "now",  "and",   "but",   "euh",  "bon",
        "okay", "well", "yeah", "donc", "mais", "right", "alors", "voil\u00e0", "alright"};
    std::string lower = base::to_lower(word);
    return std::find(fillers.begin(), fillers.end(), lower) != fillers.end();
}

}  // namespace

std::optional<ChapterCandidate> chapter_score(std::span<const Segment> spoken, double spacing, double length,
                                              size_t i) {
    return score(Spoken(spoken), spacing, length, i);
}

std::vector<Chapter> suggest_chapters(std::span<const Segment> segments, double length) {
    const std::vector<Segment> spoken = spoken_of(segments);
    if (length < 120 || spoken.size() <= 3) return {};
    const uint64_t n = std::clamp<uint64_t>(saturating_u64(std::round(length / 120)), 3, 12);
    const double spacing = max_of(length / (2 * static_cast<double>(n)), 60.0);

    const Spoken words(spoken);
    std::vector<ChapterCandidate> candidates;
    for (size_t i = 1; i < spoken.size(); ++i)
        if (auto c = score(words, spacing, length, i)) candidates.push_back(*c);
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const ChapterCandidate& a, const ChapterCandidate& b) { return total_less(b.score, a.score); });

    std::vector<double> starts{0.0};
    for (const ChapterCandidate& c : candidates) {
        if (starts.size() >= n) break;
        bool apart = std::all_of(starts.begin(), starts.end(),
                                 [&](double s) { return std::fabs(c.start - s) >= spacing; });
        if (apart) starts.push_back(c.start);
    }
    if (starts.size() <= 2) return {};
    std::stable_sort(starts.begin(), starts.end(), [](double a, double b) { return total_less(a, b); });

    std::vector<Chapter> chapters;
    for (size_t k = 0; k < starts.size(); ++k) {
        const double lo = starts[k];
        const double hi = k + 1 < starts.size() ? starts[k + 1] : length;
        std::string text;
        for (const Segment& s : spoken) {
            if (!(s.start >= lo && s.start < hi)) continue;
            if (!text.empty()) text += ' ';
            text += base::trim(s.text);
        }
        chapters.push_back({lo, chapter_title(text)});
    }
    return chapters;
}

std::string chapter_title(std::string_view text) {
    std::string_view sentence;
    size_t from = 0;
    while (from <= text.size()) {
        size_t stop = text.find_first_of(".!?", from);
        std::string_view piece = base::trim(text.substr(from, stop == std::string_view::npos ? std::string_view::npos
                                                                                             : stop - from));
        if (!piece.empty()) {
            sentence = piece;
            break;
        }
        if (stop == std::string_view::npos) break;
        from = stop + 1;
    }
    if (sentence.empty()) return "Chapter";

    std::vector<std::string_view> words;
    for (std::string_view w : split_white_space(sentence)) {
        size_t a = w.find_first_not_of(",:;");
        size_t b = w.find_last_not_of(",:;");
        words.push_back(a == std::string_view::npos ? std::string_view{} : w.substr(a, b - a + 1));
    }
    size_t first = 0;
    while (first < words.size() && is_filler(words[first])) ++first;

    std::string title;
    size_t kept = 0;
    for (size_t i = first; i < words.size() && kept < 6; ++i) {
        if (words[i].empty()) continue;
        if (kept++) title += ' ';
        title += words[i];
    }
    if (title.empty()) return "Chapter";
    // The first character in its full upper-case mapping; the rest unchanged.
    size_t head = 0;
    base::next_char(title, head);
    return base::to_upper(std::string_view(title).substr(0, head)) + title.substr(head);
}

std::vector<PlacedChapter> chapters_on_timeline(const Transcript& transcript, std::span<const Range> kept,
                                                double speed) {
    const double s = speed > 0 ? speed : 1.0;
    const TimeMap map(std::vector<Range>(kept.begin(), kept.end()), s);
    std::vector<PlacedChapter> placed;
    for (const Chapter& c : transcript.chapters) {
        if (placed.empty()) {
            placed.push_back({c.title, 0.0});
            continue;
        }
        double time = map.edited_time_at(c.start);
        if (time - placed.back().time >= 10) placed.push_back({c.title, time});
    }
    return placed;
}

}  // namespace vesperlark::core
