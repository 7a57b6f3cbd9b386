/*
 * Runs an export on its own thread and translates its outcome for the panel. Launching creates the
 * progress record, the cancel flag and the channel, gives the worker its share of each and returns
 * the rest as the job. The outcome comes back through the channel and is then turned into a
 * status.
 */
#include "app/editor/export/job.hpp"

#include <thread>

#include "base/work_to_end.hpp"
#include "export/pipeline.hpp"

namespace vesperlark::editor::export_panel {
namespace fs = std::filesystem;

fs::path export_output_path(const fs::path& take_folder, std::string_view name, bool gif) {
    std::string file(name);
    file += gif ? ".gif" : ".mp4";
    // A trailing separator is dropped first, so /takes/demo/ and /takes/demo both lead to
    // /takes/Intro.mp4. Without this step the first would put the file inside the take folder.
    fs::path folder = take_folder.has_filename() ? take_folder : take_folder.parent_path();
    return folder.parent_path() / file;
}

void export_thread(base::Sender<base::Result<void>> sender, fs::path take_folder, fs::path output,
                   exporting::ExportOptions options, std::shared_ptr<exporting::ExportProgress> progress,
                   CancelFlag cancel) {
    base::Result<void> result = exporting::export_take_folder(take_folder, output, options, *progress, *cancel);
    // A panel that is gone no longer reads the channel; the result then simply stays unread.
    sender.send(std::move(result));
}

ExportJob launch_export(const fs::path& take_folder, std::string_view name, const exporting::ExportOptions& options) {
    auto progress = std::make_shared<exporting::ExportProgress>();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto channel = base::make_channel<base::Result<void>>();
    fs::path output = export_output_path(take_folder, name, options.gif);
    // Held from here, so that a quit right after the click still waits for this export to end.
    auto held = std::make_shared<base::WorkToEnd>(*cancel);
    // The lambda owns copies of all it uses, since the thread outlives this call. Holding `held`
    // there keeps it alive until the export has ended.
    std::thread([held, sender = base::Sender<base::Result<void>>(channel), take_folder = take_folder, output, options,
                 progress, cancel]() mutable {
        export_thread(std::move(sender), std::move(take_folder), std::move(output), options, progress, cancel);
    }).detach();
    return {.receiver = channel, .output = std::move(output), .progress = progress, .cancel = cancel};
}

ExportStatus status_of_result(const ExportJob& job, const base::Result<void>& result) {
    if (result) return status::Done{job.output};
    // A cancel is no failure to report, so it leads back to the start state with no message.
    switch (result.error().kind) {
        case base::ErrorKind::Cancelled: return status::Idle{};
        case base::ErrorKind::FfmpegMissing: return status::FfmpegMissing{result.error().message};
        case base::ErrorKind::Plain: break;
    }
    return status::Failed{result.error().message};
}

// This is only a request: the panel shows the job as running until the worker's result arrives. A
// null flag is ignored.
void on_cancel_job(const CancelFlag& cancel) {
    if (cancel) cancel->store(true);
}

}  // namespace vesperlark::editor::export_panel
