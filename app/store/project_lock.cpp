/*
 * Appends ".lock" to the path's text with no separator, and hands lock requests with their time
 * limit to the platform layer.
 */
#include "app/store/project_lock.hpp"

namespace fs = std::filesystem;

namespace vesperlark::store {

fs::path project_lock_path(const fs::path& project_json) {
    fs::path lock = project_json;
    lock += ".lock";
    return lock;
}

base::Result<ProjectLock> lock_project(const fs::path& project_json, std::chrono::milliseconds wait) {
    return platform::lock_take_file(project_json, wait);
}

}  // namespace vesperlark::store
