#pragma once
// One export from the window: a worker thread of its own runs the export of the take folder
// and sends back its one result; the panel's watcher polls the shared progress and tries the
// channel every 100 ms and turns the result into the panel's status. The progress record and
// the cancel flag are shared with the worker by reference counting and are only ever read and
// written atomically.

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "base/channel.hpp"
#include "base/result.hpp"
#include "export/options.hpp"

namespace vesperlark::editor::export_panel {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The running export as the window holds it.
struct ExportJob {
    base::ChannelPtr<base::Result<void>> receiver;
    std::filesystem::path output;
    std::shared_ptr<exporting::ExportProgress> progress;
    CancelFlag cancel;
    bool operator==(const ExportJob&) const = default;
};

namespace status {
struct Idle {
    bool operator==(const Idle&) const = default;
};
struct Running {
    ExportJob job;
    bool operator==(const Running&) const = default;
};
struct Done {
    std::filesystem::path output;
    bool operator==(const Done&) const = default;
};
struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
};
struct FfmpegMissing {
    std::string text;
    bool operator==(const FfmpegMissing&) const = default;
};
}  // namespace status

using ExportStatus = std::variant<status::Idle, status::Running, status::Done, status::Failed, status::FfmpegMissing>;

// The take folder's sibling named "{name}.gif" or "{name}.mp4": the export lands beside the
// take folder. Nothing is cleaned or tested here.
std::filesystem::path export_output_path(const std::filesystem::path& take_folder, std::string_view name, bool gif);

// Starts the worker thread (detached, never joined) that exports the take folder with a copy
// of the options and sends the result; gives the job that receives it.
ExportJob launch_export(const std::filesystem::path& take_folder, std::string_view name,
                        const exporting::ExportOptions& options);

// The body of the worker thread.
void export_thread(base::Sender<base::Result<void>> sender, std::filesystem::path take_folder,
                   std::filesystem::path output, exporting::ExportOptions options,
                   std::shared_ptr<exporting::ExportProgress> progress, CancelFlag cancel);

// The panel's status for the job's result: Done, Idle after a cancel, FfmpegMissing or Failed,
// told apart by the error's kind.
ExportStatus status_of_result(const ExportJob& job, const base::Result<void>& result);

// The Cancel button of a running job, export or transcription: stores true, nothing more.
void on_cancel_job(const CancelFlag& cancel);

}  // namespace vesperlark::editor::export_panel
