#pragma once
// The program's version, set once by the build (the project's version in CMakeLists.txt).

#include <string_view>

namespace vesperlark {

extern const std::string_view app_version;

}  // namespace vesperlark
