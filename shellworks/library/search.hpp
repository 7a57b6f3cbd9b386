#pragma once
// Typed searches over items and status words coming back from the views and the tools.

#include <optional>
#include <string>
#include <string_view>

#include "shellworks/library/item.hpp"

namespace shellworks::library {

// What a person sees of the item, lower-cased: title, tags, kind and status labels, network and
// file names, joined by blanks.
std::string item_search_text(const Item& item);

// Every white-space separated word of the query occurs in the item's search text, in either
// case; a query without words matches every item.
bool item_matches_query(const Item& item, std::string_view query);

// The status whose word is exactly the text ("published"; not "Published", not "ready ").
std::optional<MediaStatus> status_from_name(std::string_view name);

}  // namespace shellworks::library
