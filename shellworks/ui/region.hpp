#pragma once
// The AI gateway's three processing regions.

#include <optional>
#include <span>
#include <string_view>

namespace shellworks::views::region {

struct Region {
    std::string_view id;     // "europe", "china", "usa"
    std::string_view flag;   // two regional-indicator characters
    std::string_view name;   // "Europe", "China", "United States"
    std::string_view label;  // the flag, a space, the name
    bool operator==(const Region&) const = default;
};

// The three regions, in their order.
std::span<const Region> regions();

// The region whose id is the text trimmed of white space at both ends; exact, lower case.
std::optional<Region> parse_region(std::string_view text);

}  // namespace shellworks::views::region
