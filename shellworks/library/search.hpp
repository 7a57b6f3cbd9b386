#pragma once
// Typed searches over items and status words coming back from the views and the tools.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shellworks/library/item.hpp"

namespace shellworks::library {

// What a person sees of the item, lower-cased: title, tags, kind and status labels, network and
// file names, joined by blanks.
std::string item_search_text(const Item& item);

// Every white-space separated word of the query occurs in the item's search text, in either
// case; a query without words matches every item.
bool item_matches_query(const Item& item, std::string_view query);

// The query's words, lower-cased, and whether a search text holds every one of them: the same
// test as item_matches_query, for a query tried on many items.
std::vector<std::string> query_words(std::string_view query);
bool search_text_matches(std::string_view search_text, const std::vector<std::string>& words);

// The status whose word is exactly the text ("published"; not "Published", not "ready ").
std::optional<MediaStatus> status_from_name(std::string_view name);

}  // namespace shellworks::library
