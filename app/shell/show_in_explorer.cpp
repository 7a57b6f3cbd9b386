#include "app/shell/show_in_explorer.hpp"

#include "platform/file_manager.hpp"

namespace vesperlark::shell {

void show_in_explorer(const std::filesystem::path& path) {
    // What the file manager then shows is its own affair; a failure to reach one is not told.
    (void)platform::show_in_file_manager(path);
}

}  // namespace vesperlark::shell
