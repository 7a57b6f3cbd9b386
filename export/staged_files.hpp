#pragma once
// Files an export writes under temporary sibling names and puts in place only when it has
// succeeded, so that a failed or cancelled export never replaces (or removes) the files of an
// earlier export of the same name. What was not put in place is removed with the record.

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vesperlark::exporting {

class StagedFiles {
public:
    StagedFiles() = default;
    StagedFiles(StagedFiles&&) noexcept = default;
    StagedFiles& operator=(StagedFiles&& other) noexcept;
    StagedFiles(const StagedFiles&) = delete;
    StagedFiles& operator=(const StagedFiles&) = delete;
    ~StagedFiles() { discard(); }

    // A new temporary name beside the target, ending in the target's own extension (so that
    // ffmpeg picks the same format for it), and the pair noted. Nothing is created. The name
    // fits wherever the target's does.
    std::filesystem::path stage(const std::filesystem::path& target);

    // The text with each temporary's path (and name) replaced by its target's: a failure told
    // by ffmpeg names the file the person asked for.
    std::string naming_targets(std::string text) const;

    // Renames every temporary over its target, in the order staged. After a failure the rest
    // stay noted and are removed with the record.
    base::Result<void> commit();
    // Removes the temporaries not yet put in place (errors ignored).
    void discard();

    bool empty() const { return files_.empty(); }

private:
    struct File {
        std::filesystem::path temporary;
        std::filesystem::path target;
    };
    std::vector<File> files_;
};

}  // namespace vesperlark::exporting
