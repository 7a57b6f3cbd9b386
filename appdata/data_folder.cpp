#include "appdata/data_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/file.hpp"
#include "platform/known_folders.hpp"

namespace vesperlark::appdata {
namespace {

// mkdir -p with 0700 for every folder it makes; folders that exist are left as they are.
int make_folders(const std::filesystem::path& folder) {
    std::error_code ec;
    if (std::filesystem::exists(folder, ec)) return 0;
    std::filesystem::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder) (void)make_folders(parent);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    return 0;
}

}  // namespace

std::optional<std::filesystem::path> local_app_data() { return platform::local_data_folder(); }

std::filesystem::path data_folder() {
    return local_app_data().value_or(std::filesystem::path(".")) / data_folder_name;
}

base::Result<void> make_private_folder(const std::filesystem::path& folder) {
    if (folder.empty()) return base::fail(base::os_error_text(ENOENT));
    if (int code = make_folders(folder)) return base::fail(base::os_error_text(code));
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0) return base::fail(base::os_error_text(errno));
    if (!S_ISDIR(st.st_mode)) return base::fail(base::os_error_text(ENOTDIR));
    // Tighten only a folder of our own; someone else's folder is not ours to change.
    if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return base::fail(base::os_error_text(errno));
    return {};
}

}  // namespace vesperlark::appdata
