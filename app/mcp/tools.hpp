#pragma once
// The application's tool catalogue as tools/list serves it: for each of the nineteen tools its
// name, its description for the assistant and the JSON Schema of its arguments.

#include <array>
#include <cstdint>

#include "base/json_value.hpp"

namespace vesperlark::mcp {

// Sizes (pixels along the longer side) and frame rates that the export tools accept.
inline constexpr std::array<uint32_t, 3> mp4_sizes{1920, 2560, 3840};
inline constexpr std::array<uint32_t, 3> gif_sizes{640, 960, 1280};
inline constexpr std::array<uint32_t, 2> mp4_rates{30, 60};
inline constexpr std::array<uint32_t, 3> gif_rates{10, 15, 24};

// What the window applies to a recording when start_recording leaves them out.
inline constexpr uint32_t default_countdown_secs = 3;
inline constexpr uint32_t default_max_duration_secs = 600;

// The nineteen tool entries, in the catalogue's order; built afresh on every call, with the
// same text every time.
base::json::Value build_mcp_tools();

}  // namespace vesperlark::mcp
