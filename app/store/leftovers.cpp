/*
 * Walks the library and the folders directly in it, deleting entries whose hidden name carries the
 * process id of a writer that has ended. The name and the kind of entry select the candidates, and
 * the process id then decides. A folder that can't be listed is passed over.
 */
#include "app/store/leftovers.hpp"

#include <unistd.h>

#include <string>
#include <string_view>
#include <system_error>

#include "app/store/import.hpp"
#include "base/process.hpp"

namespace fs = std::filesystem;

namespace vesperlark::store {
namespace {

// The writer of one of our temporaries, by its name; none for anything that isn't one.
std::optional<pid_t> leftover_writer(std::string_view name, bool is_folder) {
    if (!name.starts_with('.')) return std::nullopt;
    if (is_folder) {
        if (!name.starts_with(staging_prefix)) return std::nullopt;
        return base::writer_pid(name, staging_prefix);
    }
    for (std::string_view tag : {".tmp-", ".exporting-"})
        if (auto pid = base::writer_pid(name, tag)) return pid;
    if (name.starts_with(".recording-")) return base::writer_pid(name, ".recording-");
    return std::nullopt;
}

void sweep_folder(const fs::path& folder, bool descend) {
    std::error_code ec;
    fs::directory_iterator listing(folder, ec);
    if (ec) return;
    for (fs::directory_iterator end; listing != end; listing.increment(ec)) {
        if (ec) break;
        const fs::path path = listing->path();
        const std::string name = path.filename().string();
        // Links aren't followed, so a link to a folder is neither entered nor emptied.
        std::error_code type_ec;
        const fs::file_status status = listing->symlink_status(type_ec);
        if (type_ec) continue;
        const bool is_folder = status.type() == fs::file_type::directory;
        if (auto pid = leftover_writer(name, is_folder)) {
            // Entries of this very process may belong to work under way, so they stay too.
            if (*pid == ::getpid() || base::process_running(*pid)) continue;
            std::error_code gone;
            if (is_folder) fs::remove_all(path, gone);
            else if (status.type() == fs::file_type::regular) fs::remove(path, gone);
            continue;
        }
        // The inner call doesn't descend, which limits the walk to one level. Staging folders of
        // running writers were passed over above and aren't entered.
        if (descend && is_folder) sweep_folder(path, false);
    }
}

}  // namespace

void sweep_leftovers(const fs::path& library) { sweep_folder(library, true); }

}  // namespace vesperlark::store
