/*
 * Starts the panel's worker threads and brings their results back into the signals that the panel
 * draws from. A click handler gives the sending end of a new channel to a detached thread and
 * keeps the channel in the status; poll_transcript_job() takes the result from there and ends the
 * job as Idle or Failed. The workers are handed no signals, so the state changes only in the
 * handlers and the watcher's steps. Without transcript_watcher() running, a finished job would
 * stay busy on screen.
 */
#include "app/editor/transcript/jobs.hpp"

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "base/work_to_end.hpp"
#include "platform/clipboard.hpp"
#include "transcribe/chapter_titles.hpp"
#include "transcribe/take.hpp"
#include "transcribe/transcript_lock.hpp"

namespace vesperlark::editor::transcript {
namespace fs = std::filesystem;

// The shared pointers come by value, so the counter and the flag outlive the panel's status for as
// long as the work uses them.
void transcribe_thread(base::Sender<base::Result<core::Transcript>> sender, fs::path take_folder,
                       std::shared_ptr<transcribe::TranscribeProgress> progress, CancelFlag cancel) {
    // transcript.json is written inside; a panel that is gone just never reads the result.
    sender.send(transcribe::transcribe_take(take_folder, std::nullopt, *progress, *cancel));
}

// Success carries no value: the titles reach the panel when poll_transcript_job() loads the file
// again.
void chapter_titles_thread(base::Sender<base::Result<void>> sender, fs::path take_folder) {
    auto titled = transcribe::title_chapters(take_folder);
    if (titled) sender.send({});
    else sender.send(base::fail(titled.error()));
}

void on_transcribe(const TranscriptState& t) {
    auto progress = std::make_shared<transcribe::TranscribeProgress>();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto channel = base::make_channel<base::Result<core::Transcript>>();
    // Held from here, so that a quit right after the click still waits for this one to end.
    auto held = std::make_shared<base::WorkToEnd>(*cancel);
    // The lambda is mutable because it moves its captured sender and folder on into the thread's
    // body.
    std::thread([held, sender = base::Sender<base::Result<core::Transcript>>(channel), folder = t.folder, progress,
                 cancel]() mutable { transcribe_thread(std::move(sender), std::move(folder), progress, cancel); })
        .detach();
    // Reset before the status changes, so that a second run does not begin with the bar where the
    // first one ended.
    t.progress.set(0.0f);
    t.copied.set(false);
    t.status.set(status::Transcribing{channel, progress, cancel});
}

void on_name_chapters(const TranscriptState& t) {
    auto channel = base::make_channel<base::Result<void>>();
    std::thread(chapter_titles_thread, base::Sender<base::Result<void>>(channel), t.folder).detach();
    t.status.set(status::NamingChapters{channel});
}

void on_copy_transcript(const std::string& text, const ui::Signal<bool>& copied) {
    copied.set(platform::set_clipboard_text(text));
}

void poll_transcript_job(const TranscriptState& t) {
    const TranscriptStatus& current = t.status.peek();
    if (const auto* running = std::get_if<status::Transcribing>(&current)) {
        // A copy, because setting the status below replaces the value that `running` points into.
        auto job = *running;
        // 450 thousandths become 0.45.
        t.progress.set(static_cast<float>(job.progress->thousandths.load()) / 1000.0f);
        // An empty channel and one whose sender went without a message look the same.
        auto result = job.receiver->try_recv();
        if (!result) return;
        if (*result) {
            // Shown before the status turns Idle: idle with no transcript is the state in which
            // the panel offers the region choice.
            t.shown.set(std::move(**result));
            t.status.set(status::Idle{});
        } else if (result->error().message == "Cancelled") {
            // A cancelled run is told from a failure by this exact message alone; with other
            // wording it would be shown as an error.
            t.status.set(status::Idle{});
        } else {
            t.status.set(status::Failed{result->error().message});
        }
    } else if (const auto* naming = std::get_if<status::NamingChapters>(&current)) {
        auto receiver = naming->receiver;
        auto result = receiver->try_recv();
        if (!result) return;
        if (*result) {
            t.shown.set(core::Transcript::load(t.folder / "transcript.json"));
            t.status.set(status::Idle{});
        } else {
            t.status.set(status::Failed{result->error().message});
        }
    }
}

std::optional<TranscriptFileKey> transcript_file_key(const fs::path& take_folder) {
    struct stat st{};
    if (::stat(transcribe::transcript_path(take_folder).c_str(), &st) != 0) return std::nullopt;
    return TranscriptFileKey{.inode = st.st_ino,
                             .size = static_cast<int64_t>(st.st_size),
                             .seconds = st.st_mtim.tv_sec,
                             .nanoseconds = st.st_mtim.tv_nsec};
}

void adopt_changed_transcript(const TranscriptState& t, std::optional<TranscriptFileKey>& seen) {
    // The key is taken before the file is read. If the file is replaced in between, the next look
    // finds another key and reads again; the other way round, that change would be missed.
    std::optional<TranscriptFileKey> now = transcript_file_key(t.folder);
    if (now == seen) return;
    seen = now;
    // Gone or broken: the shown transcript stays until a whole one is there again.
    std::optional<core::Transcript> loaded = core::Transcript::load(transcribe::transcript_path(t.folder));
    // The panel's own writes change the key too; comparing the contents avoids setting the same
    // transcript again.
    if (loaded && loaded != t.shown.peek()) t.shown.set(std::move(loaded));
}

ui::Task transcript_watcher(TranscriptState t) {
    std::optional<TranscriptFileKey> seen;
    for (;;) {
        co_await ui::sleep(std::chrono::milliseconds(150));
        poll_transcript_job(t);
        adopt_changed_transcript(t, seen);
    }
}

}  // namespace vesperlark::editor::transcript
