#pragma once
// Which of the AI gateway's processing regions it currently does not serve, as it answers
// on "/v1/regions". Any failure means an empty list: nothing is shown to the person.

#include <string>
#include <string_view>
#include <vector>

namespace shellworks {

// The gateway's base address (a kit setting) followed by "/v1/regions".
std::string regions_address();

// The ids of the regions whose "available" is the JSON value false, in the answer's order;
// empty for a body that is not JSON or has no "regions" array.
std::vector<std::string> regions_from_answer(std::string_view body);

}  // namespace shellworks
