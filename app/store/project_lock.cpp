#include "app/store/project_lock.hpp"

#include <cmath>

#include <fmt/format.h>

namespace fs = std::filesystem;

namespace vesperlark::store {

fs::path project_lock_path(const fs::path& project_json) {
    fs::path lock = project_json;
    lock += ".lock";
    return lock;
}

base::Result<ProjectLock> lock_project(const fs::path& project_json, std::chrono::milliseconds wait) {
    std::optional<ProjectLock> lock = TRY(platform::lock_file(project_lock_path(project_json), wait));
    if (!lock) {
        double seconds = std::chrono::duration<double>(wait).count();
        return base::fail(fmt::format("another edit of this take held project.json for more than {} s",
                                      std::round(seconds * 10) / 10));
    }
    return std::move(*lock);
}

}  // namespace vesperlark::store
