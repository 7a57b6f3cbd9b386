/*
 * Creates, owns and deletes temporary folders whose names carry the process id of their maker. A
 * non-empty path_ means ownership: a move hands it over and empties the source, while destruction
 * and reassignment both delete through remove(). The sweep reads the process id back out of the
 * names to find folders whose maker ended before deleting them.
 */
#include "export/private_folder.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "base/file.hpp"
#include "base/process.hpp"

namespace fs = std::filesystem;

namespace vesperlark::exporting {

base::Result<PrivateFolder> PrivateFolder::create(std::string_view prefix) {
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec) return base::fail(ec.message());
    std::string pattern = (temp / (std::string(prefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
    // mkdtemp needs the six X's at the very end and overwrites them in place, so the pattern holds
    // the real folder name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) return base::fail(base::os_error_text(errno));
    return PrivateFolder(fs::path(pattern));
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
    if (this != &other) {
        // The folder held so far goes first, since replacing path_ would leave it without an
        // owner.
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

PrivateFolder::~PrivateFolder() { remove(); }

void PrivateFolder::remove() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
    // Cleared even when the deletion failed, so the destructor doesn't try again.
    path_.clear();
}

void sweep_private_folders(std::span<const std::string_view> prefixes) {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) return;
    fs::directory_iterator listing(temp, ec);
    if (ec) return;
    for (fs::directory_iterator end; listing != end; listing.increment(ec)) {
        if (ec) break;
        const std::string name = listing->path().filename().string();
        // Each break below leaves only this prefix loop; the listing goes on with the next entry.
        for (std::string_view prefix : prefixes) {
            if (!name.starts_with(prefix)) continue;
            auto pid = base::writer_pid(name, prefix);
            struct stat st{};
            // Only our own folders, never through a link, and only when their writer is gone.
            if (!pid || *pid == ::getpid() || base::process_running(*pid)) break;
            if (::lstat(listing->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) break;
            std::error_code gone;
            fs::remove_all(listing->path(), gone);
            break;
        }
    }
}

}  // namespace vesperlark::exporting
