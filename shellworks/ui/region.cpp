/*
 * Holds one constant table of three regions, hands it out as a view and looks ids up in that same
 * table, so what is listed and what is accepted can't differ.
 */
#include "shellworks/ui/region.hpp"

#include <array>

#include "base/unicode.hpp"

namespace shellworks::views::region {

namespace {
constexpr std::array<Region, 3> all = {{
    {"europe", "\U0001F1EA\U0001F1FA", "Europe", "\U0001F1EA\U0001F1FA Europe"},
    {"china", "\U0001F1E8\U0001F1F3", "China", "\U0001F1E8\U0001F1F3 China"},
    {"usa", "\U0001F1FA\U0001F1F8", "United States", "\U0001F1FA\U0001F1F8 United States"},
}};
}  // namespace

// The view stays valid for the whole run, because the table is static.
std::span<const Region> regions() { return all; }

std::optional<Region> parse_region(std::string_view text) {
    std::string_view id = base::trim(text);
    for (const Region& r : all)
        if (r.id == id) return r;
    return std::nullopt;
}

}  // namespace shellworks::views::region
