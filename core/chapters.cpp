#include "core/chapters.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "base/unicode.hpp"
#include "core/float_rules.hpp"
#include "core/time_map.hpp"

namespace vesperlark::core {
namespace {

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

// The spoken segments with their words, each word read once and known by its number.
struct Spoken {
    std::span<const Segment> segments;
    std::vector<std::vector<uint32_t>> words;
    size_t vocabulary = 0;

    explicit Spoken(std::span<const Segment> spoken) : segments(spoken) {
        std::unordered_map<std::string, uint32_t> numbers;
        words.reserve(spoken.size());
        for (const Segment& s : spoken) {
            std::vector<uint32_t>& own = words.emplace_back();
            for (std::string& w : topic_words(s.text))
                own.push_back(numbers.try_emplace(std::move(w), static_cast<uint32_t>(numbers.size())).first->second);
        }
        vocabulary = numbers.size();
    }
};

// The word counts of the minute before and the minute after a time that only moves forward.
// A segment joins a window when its start falls before the window's end and leaves it when its
// end no longer lies after the window's start; both edges only move forward, so each segment
// joins and leaves each window at most once and a walk over every candidate costs O(n log n)
// plus the words. The counts, their squares and the dot product are whole numbers kept exactly,
// so the cosine is the one the counts of each window give when made afresh.
class TopicSweep {
public:
    explicit TopicSweep(const Spoken& spoken)
        : spoken_(spoken), before_(spoken.vocabulary, spoken.segments.size()),
          after_(spoken.vocabulary, spoken.segments.size()) {
        // A segment with a time that is not a number overlaps no window.
        for (size_t j = 0; j < spoken.segments.size(); ++j)
            if (!std::isnan(spoken.segments[j].start) && !std::isnan(spoken.segments[j].end)) by_start_.push_back(j);
        by_end_ = by_start_;
        const std::span<const Segment> segments = spoken.segments;
        std::sort(by_start_.begin(), by_start_.end(),
                  [&](size_t a, size_t b) { return segments[a].start < segments[b].start; });
        std::sort(by_end_.begin(), by_end_.end(), [&](size_t a, size_t b) { return segments[a].end < segments[b].end; });
    }

    // Topic change at s: 0.6 × (1 − cosine of the two windows' counts), 0.6 when either has no
    // words. s is a number and never smaller than at the call before.
    double at(double s) {
        move(before_, after_, s - 60, s);
        move(after_, before_, s, s + 60);
        if (before_.words == 0 || after_.words == 0) return 0.6;
        double similarity = static_cast<double>(dot_) / (std::sqrt(static_cast<double>(before_.squares)) *
                                                         std::sqrt(static_cast<double>(after_.squares)));
        return 0.6 * (1 - similarity);
    }

private:
    struct Window {
        Window(size_t vocabulary, size_t segments) : counts(vocabulary), inside(segments) {}
        std::vector<int64_t> counts;
        std::vector<char> inside;
        size_t next_in = 0, next_out = 0;  // into by_start_ and by_end_
        int64_t words = 0, squares = 0;
    };

    void move(Window& window, const Window& other, double lo, double hi) {
        const std::span<const Segment> segments = spoken_.segments;
        for (; window.next_in < by_start_.size() && segments[by_start_[window.next_in]].start < hi; ++window.next_in) {
            size_t j = by_start_[window.next_in];
            // One whose end is already behind the window never belongs to it later either.
            if (segments[j].end > lo) change(window, other, j, 1);
        }
        for (; window.next_out < by_end_.size() && !(segments[by_end_[window.next_out]].end > lo); ++window.next_out) {
            size_t j = by_end_[window.next_out];
            if (window.inside[j]) change(window, other, j, -1);
        }
    }

    void change(Window& window, const Window& other, size_t segment, int64_t by) {
        window.inside[segment] = by > 0;
        for (uint32_t w : spoken_.words[segment]) {
            int64_t& n = window.counts[w];
            window.squares += by * (2 * n + by);
            n += by;
            dot_ += by * other.counts[w];
            window.words += by;
        }
    }

    const Spoken& spoken_;
    std::vector<size_t> by_start_, by_end_;
    Window before_, after_;
    int64_t dot_ = 0;
};

bool near_an_end(double s, double spacing, double length) { return s < spacing || length - s < spacing; }

// The topic change at the start of each listed segment, in the list's order.
std::vector<double> topic_changes(const Spoken& spoken, std::span<const size_t> indexes) {
    std::vector<double> topics(indexes.size(), 0.6);  // a start that isn't a number has empty windows
    std::vector<size_t> order;
    for (size_t k = 0; k < indexes.size(); ++k)
        if (!std::isnan(spoken.segments[indexes[k]].start)) order.push_back(k);
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return spoken.segments[indexes[a]].start < spoken.segments[indexes[b]].start;
    });
    TopicSweep sweep(spoken);
    for (size_t k : order) topics[k] = sweep.at(spoken.segments[indexes[k]].start);
    return topics;
}

ChapterCandidate candidate_of(std::span<const Segment> spoken, size_t i, double topic) {
    const Segment& segment = spoken[i];
    const Segment& previous = spoken[i - 1];
    const double s = segment.start;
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
    if (i == 0 || i >= spoken.size() || near_an_end(spoken[i].start, spacing, length)) return std::nullopt;
    return candidate_of(spoken, i, topic_changes(Spoken(spoken), std::span(&i, 1)).front());
}

std::vector<Chapter> suggest_chapters(std::span<const Segment> segments, double length) {
    const std::vector<Segment> spoken = spoken_of(segments);
    if (length < 120 || spoken.size() <= 3) return {};
    const uint64_t n = std::clamp<uint64_t>(saturating_u64(std::round(length / 120)), 3, 12);
    const double spacing = max_of(length / (2 * static_cast<double>(n)), 60.0);

    std::vector<size_t> indexes;
    for (size_t i = 1; i < spoken.size(); ++i)
        if (!near_an_end(spoken[i].start, spacing, length)) indexes.push_back(i);
    const std::vector<double> topics = topic_changes(Spoken(spoken), indexes);
    std::vector<ChapterCandidate> candidates;
    candidates.reserve(indexes.size());
    for (size_t k = 0; k < indexes.size(); ++k) candidates.push_back(candidate_of(spoken, indexes[k], topics[k]));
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
    return chapters_on_timeline(transcript, TimeMap(std::vector<Range>(kept.begin(), kept.end()), speed));
}

std::vector<PlacedChapter> chapters_on_timeline(const Transcript& transcript, const TimeMap& timeline) {
    const double s = timeline.speed() > 0 ? timeline.speed() : 1.0;
    std::vector<PlacedChapter> placed;
    for (const Chapter& c : transcript.chapters) {
        if (placed.empty()) {
            placed.push_back({c.title, 0.0});
            continue;
        }
        double time = timeline.kept_time_at(c.start) / s;
        if (time - placed.back().time >= 10) placed.push_back({c.title, time});
    }
    return placed;
}

}  // namespace vesperlark::core
