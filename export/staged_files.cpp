/*
 * Keeps a list of temporary and target pairs, each waiting to be put in place or removed. stage()
 * adds a pair, the caller writes the temporary, and commit() or discard() takes the pair off
 * again. commit() works from the front of files_ and drops a pair once it is renamed, so a later
 * discard() finds only the files that never reached their target.
 */
#include "export/staged_files.hpp"

#include <system_error>

#include <fmt/format.h>
#include <fmt/std.h>

#include "base/file.hpp"

namespace fs = std::filesystem;

namespace vesperlark::exporting {

// Temporaries this record still holds are removed before it takes over the other's. The other is
// left empty, so its destructor deletes nothing that now belongs here.
StagedFiles& StagedFiles::operator=(StagedFiles&& other) noexcept {
    if (this != &other) {
        discard();
        files_ = std::move(other.files_);
        other.files_.clear();
    }
    return *this;
}

fs::path StagedFiles::stage(const fs::path& target) {
    fs::path temporary = base::unique_sibling(target, "exporting", target.extension().native());
    files_.push_back({temporary, target});
    return temporary;
}

namespace {

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    // The search goes on after the inserted text, so a replacement that contains the searched text
    // can't be replaced again without end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

std::string StagedFiles::naming_targets(std::string text) const {
    for (const File& file : files_) {
        replace_all(text, file.temporary.native(), file.target.native());
        // Catches messages that give the bare file name, which the full path above doesn't match.
        replace_all(text, file.temporary.filename().native(), file.target.filename().native());
    }
    return text;
}

base::Result<void> StagedFiles::commit() {
    while (!files_.empty()) {
        // The export is durable before its name says it is done.
        if (auto synced = base::sync_path(files_.front().temporary); !synced)
            return base::fail(fmt::format("Writing {}: {}", files_.front().target.string(), synced.error().message));
        std::error_code ec;
        fs::rename(files_.front().temporary, files_.front().target, ec);
        if (ec) return base::fail(fmt::format("Writing {}: {}", files_.front().target.string(), ec.message()));
        const fs::path target = files_.front().target;
        files_.erase(files_.begin());
        // The new names last only once their folder is flushed.
        if (auto synced = base::sync_path(target.has_parent_path() ? target.parent_path() : fs::path(".")); !synced)
            return base::fail(fmt::format("Writing {}: {}", target.string(), synced.error().message));
    }
    return {};
}

void StagedFiles::discard() {
    for (const File& file : files_) {
        std::error_code ec;
        fs::remove(file.temporary, ec);
    }
    files_.clear();
}

}  // namespace vesperlark::exporting
