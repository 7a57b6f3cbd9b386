#pragma once
// A small drawn flag for a region id.

#include <string>

#include "ui/element.hpp"

namespace shellworks::views::flag {

struct RegionFlagProps {
    std::string region;  // a region id, compared exactly
    bool operator==(const RegionFlagProps&) const = default;
};

ui::Element RegionFlag(const RegionFlagProps& props);

}  // namespace shellworks::views::flag
