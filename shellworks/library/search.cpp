/*
 * Matches typed queries against the text of an item and turns status words back into values. Both
 * sides are lower-cased, and the query is split at white space into words that must each occur
 * somewhere in the text. To try one query on many items, call query_words once and
 * search_text_matches for each item.
 */
#include "shellworks/library/search.hpp"

#include <vector>

#include "base/unicode.hpp"

namespace shellworks::library {
namespace {

// The file name as the search sees it: none for a path that ends in "..", or is only a root.
std::string last_component(const std::filesystem::path& path) {
    // Trailing slashes go first: "/a/b/" gives "b". A lone "/" is kept by the loop and then gives
    // an empty name.
    std::string_view text = path.native();
    while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
    size_t slash = text.rfind('/');
    std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
    if (name == "..") return {};
    return base::sanitize_utf8(name);
}

std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::u32string current;
    for (char32_t c : base::decode_utf8(text)) {
        if (base::is_white_space(c)) {
            if (!current.empty()) words.push_back(base::encode_utf8(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    // The last word has no white space after it to push it.
    if (!current.empty()) words.push_back(base::encode_utf8(current));
    return words;
}

}  // namespace

std::string item_search_text(const Item& item) {
    std::string text = item.title;
    text += ' ';
    for (size_t i = 0; i < item.tags.size(); ++i) {
        if (i) text += ' ';
        text += item.tags[i];
    }
    text += ' ';
    text += kind_label(item.kind);
    text += ' ';
    text += status_label(item.status);
    text += ' ';
    // The blanks around an absent network stay. They do no harm, since a query word holds no white
    // space and so can't reach across two fields.
    if (item.network) text += *item.network;
    text += ' ';
    bool first = true;
    for (const File& file : item.files) {
        std::string name = last_component(file.path);
        if (name.empty()) continue;
        if (!first) text += ' ';
        text += name;
        first = false;
    }
    return base::to_lower(text);
}

std::vector<std::string> query_words(std::string_view query) { return words_of(base::to_lower(query)); }

// Words match anywhere, also inside longer ones: "cat" is found in "concatenate". An empty list
// matches every text.
bool search_text_matches(std::string_view search_text, const std::vector<std::string>& words) {
    for (const std::string& word : words)
        if (search_text.find(word) == std::string_view::npos) return false;
    return true;
}

bool item_matches_query(const Item& item, std::string_view query) {
    std::vector<std::string> words = query_words(query);
    // Answered before the search text is built, which the empty query doesn't need.
    if (words.empty()) return true;
    return search_text_matches(item_search_text(item), words);
}

std::optional<MediaStatus> status_from_name(std::string_view name) {
    for (MediaStatus status : all_statuses)
        if (status_word(status) == name) return status;
    return std::nullopt;
}

}  // namespace shellworks::library
