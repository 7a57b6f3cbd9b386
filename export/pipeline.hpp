#pragma once
// The export of a take to an MP4 or a GIF: ffmpeg found (or fetched), the take's files read,
// the frame composition prepared, the caption files and the sound graph made, then a decoder
// and an encoder run side by side with the frame loop between them (export/frame_loop.hpp).
//
// The output and its caption files are written under temporary sibling names and put in place
// only when the whole export has succeeded: a failed or cancelled export leaves an earlier
// export of the same name as it was and removes only what it wrote itself.

#include <atomic>
#include <filesystem>

#include "base/result.hpp"
#include "core/project.hpp"
#include "export/options.hpp"

namespace vesperlark::exporting {

// Reads the folder's project.json ("Reading the project: …" when it can't), then exports it.
base::Result<void> export_take_folder(const std::filesystem::path& take_folder, const std::filesystem::path& output,
                                      const ExportOptions& options, ExportProgress& progress,
                                      const std::atomic<bool>& cancel);

// Exports this project (the take's own or a changed copy) with the take's recording and files.
// On failure nothing of this export remains.
base::Result<void> export_with_cleanup(const std::filesystem::path& take_folder, const core::Project& project,
                                       const std::filesystem::path& output, const ExportOptions& options,
                                       ExportProgress& progress, const std::atomic<bool>& cancel);

// The export itself; blocks until it ends.
base::Result<void> export_take(const std::filesystem::path& take_folder, const core::Project& project,
                               const std::filesystem::path& output, const ExportOptions& options,
                               ExportProgress& progress, const std::atomic<bool>& cancel);

}  // namespace vesperlark::exporting
