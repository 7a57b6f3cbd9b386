#include "export/staged_files.hpp"

#include <system_error>

#include <fmt/format.h>
#include <fmt/std.h>

#include "base/file.hpp"

namespace fs = std::filesystem;

namespace vesperlark::exporting {

StagedFiles& StagedFiles::operator=(StagedFiles&& other) noexcept {
    if (this != &other) {
        discard();
        files_ = std::move(other.files_);
        other.files_.clear();
    }
    return *this;
}

fs::path StagedFiles::stage(const fs::path& target) {
    fs::path temporary = base::unique_sibling(target, "exporting");
    temporary += target.extension();
    files_.push_back({temporary, target});
    return temporary;
}

base::Result<void> StagedFiles::commit() {
    while (!files_.empty()) {
        std::error_code ec;
        fs::rename(files_.front().temporary, files_.front().target, ec);
        if (ec) return base::fail(fmt::format("Writing {}: {}", files_.front().target.string(), ec.message()));
        files_.erase(files_.begin());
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
