#include "app/store/recovery.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "app/store/import.hpp"
#include "app/store/project_lock.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "platform/file_lock.hpp"
#include "platform/trash.hpp"

namespace fs = std::filesystem;

namespace vesperlark::store {
namespace {

enum class Mark { Absent, Held, Free };

struct MarkState {
    Mark mark = Mark::Absent;
    std::optional<platform::FileLock> lock;  // held while this process repairs the take
};

MarkState recording_mark(const fs::path& folder) {
    auto locked = platform::try_lock_existing(folder / ".recording");
    if (!locked) return {};
    if (!*locked) return {Mark::Held, std::nullopt};
    return {Mark::Free, std::move(*locked)};
}

// A project.json that is missing or empty says nothing; one that is there and whole is the
// person's work, and a broken one is left for them to see rather than replaced on a guess.
bool has_project_file(const fs::path& folder) {
    struct stat st{};
    return ::stat((folder / "project.json").c_str(), &st) == 0 && st.st_size > 0;
}

// An MPEG-4 file begins with its "ftyp" box; only such a file is worth asking ffmpeg about on
// every listing.
bool looks_like_mp4(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    char head[8] = {};
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    ::close(fd);
    return n == ssize_t(sizeof head) && std::string_view(head + 4, 4) == "ftyp";
}

void remove_mark(const fs::path& folder) {
    std::error_code ec;
    fs::remove(folder / ".recording", ec);
}

}  // namespace

RepairOutcome repair_take(const fs::path& folder) {
    MarkState mark = recording_mark(folder);
    if (mark.mark == Mark::Held) return {};
    const bool has_video = fs::is_regular_file(folder / "screen.mov");
    // Without a mark only a recording with no project is looked at, and a file that isn't one
    // of ours is left listed as it is: only a take our own recorder left unfinished is removed.
    const bool ours = mark.mark == Mark::Free;
    if (!ours && (!has_video || has_project_file(folder) || !looks_like_mp4(folder / "screen.mov"))) return {};

    // Nothing can be said of the video without ffmpeg; the take stays as it is until then.
    auto ffmpeg = tools::find_ffmpeg();
    if (!ffmpeg) return {};
    std::optional<VideoProbe> probe;
    if (has_video) {
        auto probed = probe_video(*ffmpeg, folder / "screen.mov");
        if (probed) probe = *probed;
        else if (probed.error().message != not_a_video) return {};  // ffmpeg didn't run
    }
    if (!probe) {
        if (!ours || !platform::move_to_trash(folder)) return {};
        return {.repair = TakeRepair::Removed};
    }

    const fs::path project_json = folder / "project.json";
    auto lock = lock_project(project_json);
    if (!lock) return {};
    // A recorder that saved its project and was stopped before it could clear its mark left a
    // whole take: the project already covers the video.
    if (auto saved = core::Project::load(project_json); saved && std::abs(saved->duration - probe->duration) < 1.0) {
        remove_mark(folder);
        return {};
    }
    core::Project project =
        core::Project::create(probe->duration, probe->width, probe->height, core::load_events(folder / "events.json"));
    if (!project.save(project_json)) return {};
    remove_mark(folder);
    return {.repair = TakeRepair::Recovered, .project = std::move(project)};
}

bool being_recorded(const fs::path& folder) { return recording_mark(folder).mark == Mark::Held; }

std::string recovered_text(std::string_view take_name) {
    return fmt::format("{} was recovered: Vesperlark ended before it was finished, so its project was made again "
                       "from what the video holds.",
                       take_name);
}

}  // namespace vesperlark::store
