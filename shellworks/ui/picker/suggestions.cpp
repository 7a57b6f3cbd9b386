/*
 * Turns library items into ranked suggestions for the picker. The small builders fill a
 * FilePickerProps; picker_suggestions then tests each file of each item against it, adds up points
 * for the files that pass, and sorts them. Words from the application's text and from an item's
 * title and tags go through the same keywords_of, so that they compare as equal strings.
 * picker_matches_query is a separate, later step that only filters by what the person types and
 * leaves the scores alone.
 */
#include "shellworks/ui/picker/suggestions.hpp"

#include <algorithm>
#include <array>
#include <sys/stat.h>

#include "base/unicode.hpp"
#include "shellworks/library/store.hpp"

namespace shellworks::views::picker {

namespace {

// Compared with lower-cased words longer than two characters, so entries must be lower case and
// shorter ones would have no effect. The array size has to grow with the list.
constexpr std::array<std::string_view, 24> stop_words{"the",  "and",  "for",  "you",  "are",  "was",
                                                      "how",  "les",  "des",  "une",  "est",  "qui",
                                                      "que",  "sur",  "par",  "pas",  "with", "your",
                                                      "this", "that", "from", "pour", "avec", "dans"};

// Follows symbolic links, so a link whose target is gone counts as missing. A directory would
// count as present.
bool on_disk(const std::filesystem::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string last_component(const std::filesystem::path& path) {
    std::string name = path.filename().native();
    return base::sanitize_utf8(name);
}

std::string stem_of(const std::filesystem::path& path) { return base::sanitize_utf8(path.stem().native()); }

bool blank(std::string_view text) { return base::trim(text).empty(); }

struct Reason {
    std::string_view text;
    int32_t points;
};

}  // namespace

FilePickerProps file_picker_props(std::string app_id, std::string heading) {
    FilePickerProps p;
    p.app_id = std::move(app_id);
    p.heading = std::move(heading);
    return p;
}

// The order matters: an earlier role earns more points in picker_suggestions. An empty list admits
// every role.
FilePickerProps picker_roles(FilePickerProps props, std::vector<lib::FileRole> roles) {
    props.roles = std::move(roles);
    return props;
}

// Give them in lower case and without the dot, the form a file's extension is brought into before
// the comparison.
FilePickerProps picker_extensions(FilePickerProps props, const std::vector<std::string>& extensions) {
    props.extensions = extensions;
    return props;
}

// Adds to the words already there, so several texts can be given one after another; a repeated
// word is kept once and can't score twice.
FilePickerProps picker_match_text(FilePickerProps props, std::string_view text) {
    for (auto& word : keywords_of(text))
        if (std::find(props.match_words.begin(), props.match_words.end(), word) == props.match_words.end())
            props.match_words.push_back(word);
    return props;
}

std::vector<std::string> keywords_of(std::string_view text) {
    std::vector<std::string> out;
    auto finish = [&](std::u32string& word) {
        // The length counts code points, not bytes. "The Demo of Track 07 demo" gives "demo" and
        // "track": "the" is a stop word, "of" and "07" are too short, and the second "demo" is a
        // duplicate.
        if (word.size() > 2) {
            std::string w = base::encode_utf8(word);
            if (std::find(stop_words.begin(), stop_words.end(), w) == stop_words.end() &&
                std::find(out.begin(), out.end(), w) == out.end())
                out.push_back(std::move(w));
        }
        word.clear();
    };
    std::u32string word;
    for (char32_t c : base::decode_utf8(base::to_lower(text))) {
        if (base::is_alphabetic(c) || base::is_numeric(c)) word.push_back(c);
        else finish(word);
    }
    // The last word has no separator after it to finish it.
    finish(word);
    return out;
}

std::vector<PickerSuggestion> picker_suggestions(const lib::ItemList& items, const FilePickerProps& props,
                                                 uint64_t now) {
    std::vector<PickerSuggestion> out;
    for (const lib::Item& item : items) {
        // Both are worked out at the first file that passes the filters and then shared by the
        // item's other files.
        std::optional<bool> same_recording;
        std::vector<std::string> item_words;
        bool words_made = false;
        for (const lib::File& file : item.files) {
            auto role_at = std::find(props.roles.begin(), props.roles.end(), file.role);
            if (!props.roles.empty() && role_at == props.roles.end()) continue;
            if (!props.extensions.empty()) {
                // The extension includes its dot, so fewer than two characters means there is none
                // to compare. ".MP3" becomes "mp3".
                std::string ext = file.path.extension().native();
                if (ext.size() < 2 || !base::is_valid_utf8(ext)) continue;
                ext = base::to_lower(ext.substr(1));
                if (std::find(props.extensions.begin(), props.extensions.end(), ext) == props.extensions.end()) continue;
            }
            if (props.source_file && lib::paths_equal(file.path, *props.source_file)) continue;
            if (std::any_of(props.exclude_paths.begin(), props.exclude_paths.end(),
                            [&](const auto& p) { return lib::same_file_path(file.path, p); }))
                continue;
            // The one filter that asks the file system comes last, after those that need only
            // memory.
            if (!on_disk(file.path)) continue;

            std::vector<Reason> reasons;
            if (!same_recording)
                same_recording = props.source_file &&
                                 std::any_of(item.files.begin(), item.files.end(), [&](const lib::File& f) {
                                     return lib::same_file_path(f.path, *props.source_file);
                                 });
            if (*same_recording) reasons.push_back({"Same recording", 100});
            if (!words_made) {
                std::string text = item.title + " ";
                for (size_t i = 0; i < item.tags.size(); ++i) text += (i ? " " : "") + item.tags[i];
                item_words = keywords_of(text);
                words_made = true;
            }
            int found = 0;
            for (const auto& w : props.match_words)
                if (std::find(item_words.begin(), item_words.end(), w) != item_words.end()) ++found;
            // Twelve points a word, up to four words: three matches give 36, six give 48.
            if (found >= 1) reasons.push_back({"Matches this post", 12 * std::min(4, found)});
            // Relies on the order of MediaStatus: each value declared before Posted counts as
            // unused.
            if (item.links.empty() && item.status < lib::MediaStatus::Posted) reasons.push_back({"Not used yet", 15});
            // A time of change in the future gives age 0; the unsigned subtraction would otherwise
            // wrap to a huge age.
            uint64_t age = now > item.updated ? now - item.updated : 0;
            if (age < 86400) reasons.push_back({"Made today", 14});
            else if (age < 604800) reasons.push_back({"This week", 8});
            if (item.status == lib::MediaStatus::Ready) reasons.push_back({"Ready", 10});
            if (!props.app_id.empty() && item.app != props.app_id && item.app != "library")
                reasons.push_back({"From another app", 5});

            PickerSuggestion s;
            for (const Reason& r : reasons) s.score += r.points;
            // With three roles wanted, the first earns 18, the second 12, the third 6. role_at is
            // valid here, because a file without a wanted role was skipped above.
            if (!props.roles.empty()) s.score += 6 * int32_t(props.roles.end() - role_at);
            const Reason* best = nullptr;
            for (const Reason& r : reasons)
                if (!best || r.points >= best->points) best = &r;
            // The reason with the most points is shown. "From another app" has the fewest, so it
            // wins only when alone, and then no reason appears though its 5 points count. The
            // suggestion keeps just a view, so reason texts must be literals.
            if (best && best->text != "From another app") s.reason = best->text;
            // Two files of one role would show the same title, so the file's stem is added to tell
            // them apart.
            size_t same_role = std::count_if(item.files.begin(), item.files.end(),
                                             [&](const lib::File& f) { return f.role == file.role; });
            if (blank(item.title)) s.shown_title = stem_of(file.path);
            else if (same_role >= 2) s.shown_title = item.title + " \u00B7 " + stem_of(file.path);
            else s.shown_title = item.title;
            s.detail = std::string(lib::role_label(file.role));
            if (item.network) s.detail += " \u00B7 " + *item.network;
            if (!item.tags.empty()) {
                s.detail += " \u00B7 ";
                for (size_t i = 0; i < item.tags.size(); ++i) s.detail += (i ? ", " : "") + item.tags[i];
            }
            s.day_text = library::item_day(item.date);
            s.file_path = file.path;
            s.item_id = item.id;
            s.item_app = item.app;
            for (const auto& link : item.links) s.draft_labels.push_back(link.label);
            s.item_kind = item.kind;
            s.item_status = item.status;
            s.file_role = file.role;
            out.push_back(std::move(s));
        }
    }
    // Equal scores go by day_text, compared as text with the greater first; where that ties too,
    // the stable sort keeps the library's order.
    std::stable_sort(out.begin(), out.end(), [](const PickerSuggestion& a, const PickerSuggestion& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.day_text > b.day_text;
    });
    return out;
}

// Each word of the query must occur somewhere in the text, in any order and also inside a longer
// word: "mp3 nig" finds "Night Mix" stored as night.mp3. A blank query matches everything.
bool picker_matches_query(const PickerSuggestion& s, std::string_view query) {
    std::string text = base::to_lower(s.shown_title + " " + s.detail + " " + s.item_app + " " +
                                      last_component(s.file_path));
    std::u32string word;
    bool all = true;
    auto check = [&] {
        if (!word.empty() && text.find(base::encode_utf8(word)) == std::string::npos) all = false;
        word.clear();
    };
    for (char32_t c : base::decode_utf8(base::to_lower(query))) {
        if (base::is_white_space(c)) check();
        else word.push_back(c);
    }
    check();
    return all;
}

}  // namespace shellworks::views::picker
