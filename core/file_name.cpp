/*
 * Judges a name by its characters alone, never by the disk.
 */
#include "core/file_name.hpp"

namespace vesperlark::core {

bool is_plain_file_name(std::string_view name) {
    // The explicit length 3 keeps the NUL in the set.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace vesperlark::core
