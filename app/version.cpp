#include "app/version.hpp"

namespace vesperlark {

// Constant-initialised, so it is ready before any other file's start-up code reads it.
constinit const std::string_view app_version = VESPERLARK_VERSION;

}  // namespace vesperlark
