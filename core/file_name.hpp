#pragma once
// The one rule for a file name read from a take (a song, a background picture, a take folder
// named by the library): it names one entry directly inside its folder and nothing else. A
// backslash is refused too: the take's files are compared as paths on every system, where it
// separates folders, so the editor, the export and the tools must read such a name alike.

#include <string_view>

namespace vesperlark::core {

bool is_plain_file_name(std::string_view name);

}  // namespace vesperlark::core
