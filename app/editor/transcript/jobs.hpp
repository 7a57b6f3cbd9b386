#pragma once
// The transcript panel's two kinds of long work: transcribing the take through the AI gateway
// and asking it for chapter titles. Each runs on a worker thread of its own (detached, never
// joined) that sends exactly one result over a channel; the panel's watcher looks for it every
// 150 ms without blocking and, during a transcription, reads the shared progress counter. A
// shared flag lets the person cancel a transcription; chapter naming has no cancel. The same
// watcher shows a transcript.json that another writer replaced.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/editor/export/job.hpp"
#include "base/channel.hpp"
#include "base/result.hpp"
#include "core/transcript.hpp"
#include "transcribe/run.hpp"
#include "ui/signal.hpp"
#include "ui/task.hpp"

namespace vesperlark::editor::transcript {

using export_panel::CancelFlag;
using export_panel::on_cancel_job;

namespace status {
struct Idle {
    bool operator==(const Idle&) const = default;
};
struct Transcribing {
    base::ChannelPtr<base::Result<core::Transcript>> receiver;
    std::shared_ptr<transcribe::TranscribeProgress> progress;
    CancelFlag cancel;
    bool operator==(const Transcribing&) const = default;
};
struct NamingChapters {
    base::ChannelPtr<base::Result<void>> receiver;
    bool operator==(const NamingChapters&) const = default;
};
struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
};
}  // namespace status

using TranscriptStatus = std::variant<status::Idle, status::Transcribing, status::NamingChapters, status::Failed>;

inline bool is_busy(const TranscriptStatus& s) {
    return std::holds_alternative<status::Transcribing>(s) || std::holds_alternative<status::NamingChapters>(s);
}

// The panel's state that the jobs and the watcher read and write.
struct TranscriptState {
    std::filesystem::path folder;
    ui::Signal<std::optional<core::Transcript>> shown;
    ui::Signal<TranscriptStatus> status;
    ui::Signal<float> progress;  // 0 to 1 of the running transcription
    ui::Signal<bool> copied;
    bool operator==(const TranscriptState&) const = default;
};

// "Transcribe" and "Transcribe again".
void on_transcribe(const TranscriptState& t);
// "Name with AI".
void on_name_chapters(const TranscriptState& t);
// "Copy text": the clipboard gets the text; copied tells whether it took it.
void on_copy_transcript(const std::string& text, const ui::Signal<bool>& copied);

// The bodies of the worker threads.
void transcribe_thread(base::Sender<base::Result<core::Transcript>> sender, std::filesystem::path take_folder,
                       std::shared_ptr<transcribe::TranscribeProgress> progress, CancelFlag cancel);
void chapter_titles_thread(base::Sender<base::Result<void>> sender, std::filesystem::path take_folder);

// One look at the running job: progress mirrored, its result, when there, taken.
void poll_transcript_job(const TranscriptState& t);

// transcript.json as last seen: a rename gives a new inode, so a file replaced within the same
// tick of the file system's clock is still told apart.
struct TranscriptFileKey {
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
    bool operator==(const TranscriptFileKey&) const = default;
};
std::optional<TranscriptFileKey> transcript_file_key(const std::filesystem::path& take_folder);

// Shows transcript.json when another writer (an assistant's tools) replaced it since `seen`.
void adopt_changed_transcript(const TranscriptState& t, std::optional<TranscriptFileKey>& seen);

// Every 150 ms for the life of the panel: poll_transcript_job, then adopt_changed_transcript.
ui::Task transcript_watcher(TranscriptState t);

}  // namespace vesperlark::editor::transcript
