// A recorder killed at chosen moments (kill -9, as a crash or a power cut ends it), and what the
// next listing makes of its take. The recorder is stopped (SIGSTOP) first, so the state it is
// killed in is the state the test saw.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "app/store/leftovers.hpp"
#include "app/store/library.hpp"
#include "base/file.hpp"
#include "base/process.hpp"
#include "base/tests/support/temp_home.hpp"
#include "core/cursor.hpp"
#include "platform/tests/desktop.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vesperlark;

namespace {

// Frames ffmpeg can decode from the file as it is.
size_t decodable_frames(const fs::path& movie) {
    auto counted = base::run({.program = "ffprobe",
                              .arguments = {"-v", "error", "-select_streams", "v", "-count_frames", "-show_entries",
                                            "stream=nb_read_frames", "-of", "csv=p=0", movie.string()}});
    return counted && counted->status.success() ? size_t(std::atoll(counted->output.c_str())) : 0;
}

bool wait_for(const std::function<bool()>& state, std::chrono::seconds limit = 120s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (state()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return state();
}

struct Killed {
    base::Process recorder;
    explicit Killed(const fs::path& folder) {
        auto started = base::Process::spawn({.program = RECORD_UNTIL_KILLED, .arguments = {folder.string()}});
        EXPECT_TRUE(started) << started.error().message;
        if (started) recorder = std::move(*started);
    }
    void pause() { recorder.kill(SIGSTOP); }
    void kill() {
        recorder.kill(SIGKILL);
        (void)recorder.wait();
    }
};

struct Crash : testing::Test {
    desktop::XServer x{640, 360};
    base::testing::TempHome home{
        {.tag = "crash", .home = std::nullopt, .config = std::nullopt, .paths = {{"VESPERLARK_LIBRARY", "takes"}}}};
    fs::path library = home.root / "takes";
    void SetUp() override { fs::create_directories(library); }
    fs::path take(const char* name) {
        fs::create_directories(library / name);
        return library / name;
    }
};

const store::Take* listed(const std::vector<store::Take>& takes, const std::string& name) {
    for (const auto& t : takes)
        if (t.name == name) return &t;
    return nullptr;
}

}  // namespace

TEST_F(Crash, ARecordingKilledAfterItsFirstFragmentOpensWithWhatItHeld) {
    fs::path folder = take("killed");
    Killed recorder(folder);
    // Some seconds on disk, the early project and the pointer kept as it goes.
    ASSERT_TRUE(wait_for([&] {
        return fs::exists(folder / "project.json") && fs::exists(folder / "events.json") &&
               decodable_frames(folder / "screen.mov") >= 45;
    })) << "the recording never reached its second fragment";
    recorder.pause();
    const size_t frames = decodable_frames(folder / "screen.mov");
    recorder.kill();
    EXPECT_TRUE(fs::exists(folder / ".recording"));

    auto takes = store::scan_takes();
    const store::Take* t = listed(takes, "killed");
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->recovered);
    ASSERT_TRUE(t->project.has_value());
    // The recording's length, not the early project's fraction of a second.
    EXPECT_GT(t->project->duration, double(frames) / 30 * 0.5);
    EXPECT_EQ(t->project->width, 640u);
    EXPECT_FALSE(fs::exists(folder / ".recording"));
    EXPECT_TRUE(core::parse_events(*base::read_file(folder / "events.json")).has_value());
    // And it stays whole: the next listing finds nothing to do.
    auto again = store::scan_takes();
    ASSERT_NE(listed(again, "killed"), nullptr);
    EXPECT_FALSE(listed(again, "killed")->recovered);
}

TEST_F(Crash, ARecordingKilledBeforeItsFirstFragmentGoesToTheTrash) {
    fs::path folder = take("too early");
    Killed recorder(folder);
    ASSERT_TRUE(wait_for([&] { return fs::exists(folder / ".recording"); }));
    recorder.pause();
    std::error_code ec;
    const bool nothing_playable = !fs::exists(folder / "screen.mov") || decodable_frames(folder / "screen.mov") == 0;
    recorder.kill();
    ASSERT_TRUE(nothing_playable) << "the first fragment came before the recorder could be stopped";

    auto takes = store::scan_takes();
    EXPECT_EQ(listed(takes, "too early"), nullptr);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::is_directory(home.data / "Trash" / "files" / "too early"));
}
