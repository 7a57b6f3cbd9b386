// Feeds arbitrary bytes to the project record's reader: project.json comes from other programs
// too (an assistant's edits), so no input may crash it, and a record it accepts must come back
// the same through its own writer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/project.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto project = vesperlark::core::Project::parse(text);
    if (!project) return 0;
    auto again = vesperlark::core::Project::parse(project->to_json());
    if (!again || !(*again == *project)) __builtin_trap();
    return 0;
}
