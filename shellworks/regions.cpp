/*
 * Builds the address of the regions query and picks the ids of the unavailable regions out of its
 * JSON answer.
 */
#include "shellworks/regions.hpp"

#include "base/json_value.hpp"
#include "shellworks/kit_settings.hpp"

namespace shellworks {

std::string regions_address() { return kit_settings().gateway_url + "/v1/regions"; }

std::vector<std::string> regions_from_answer(std::string_view body) {
    std::vector<std::string> unavailable;
    auto answer = base::json::parse(body);
    if (!answer) return unavailable;
    const base::json::Value* regions = answer->find("regions");
    if (!regions || !regions->is_array()) return unavailable;
    for (const base::json::Value& region : regions->as_array()) {
        const base::json::Value* available = region.find("available");
        // Only an explicit false lists a region: a missing "available", or one holding 0 or "no",
        // counts as available.
        if (!available || !available->is_bool() || available->as_bool()) continue;
        if (const std::string* id = region.string_at("id")) unavailable.push_back(*id);
    }
    return unavailable;
}

}  // namespace shellworks
