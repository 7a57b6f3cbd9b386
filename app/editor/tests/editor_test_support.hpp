#pragma once
// What the editor's tests share: a take folder of their own made with the real ffmpeg, the
// project read back from disk, and a way to wait for the main loop to deliver.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/editor/state.hpp"
#include "base/file.hpp"
#include "base/json_record.hpp"
#include "base/process.hpp"
#include "core/cursor.hpp"
#include "core/project.hpp"
#include "ui/headless.hpp"
#include "ui/tests/support/run_until.hpp"

namespace editor_test {

namespace fs = std::filesystem;
namespace core = vesperlark::core;
using ui_test::run_until;

class TempDir {
public:
    explicit TempDir(const char* tag) {
        std::string pattern = (fs::temp_directory_path() / (std::string("vesperlark-editor-") + tag + "-XXXXXX")).string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    fs::path path;
};

inline void run_ok(const std::string& program, std::vector<std::string> arguments) {
    auto r = base::run({.program = program, .arguments = std::move(arguments)});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    ASSERT_TRUE(r->status.success()) << program << ": " << r->errors;
}

struct RecordingOptions {
    double seconds = 2;
    std::string size = "160x90";
    bool sound = true;
};

// screen.mov as the recorder leaves it: H.264 in a QuickTime file, with a tone unless asked not.
inline void make_recording(const fs::path& path, const RecordingOptions& o = {}) {
    std::string d = std::to_string(o.seconds);
    std::vector<std::string> args = {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=" + o.size + ":rate=30:duration=" + d};
    if (o.sound) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=" + d, "-c:a", "aac"});
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "30", "-shortest",
                             path.string()});
    run_ok("ffmpeg", args);
}

// A song file of `seconds` of tone.
inline void make_song(const fs::path& path, double seconds = 3) {
    run_ok("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=660:duration=" + std::to_string(seconds),
                      "-c:a", "libmp3lame", path.string()});
}

// A take folder: screen.mov, project.json (the recording's new project) and, when given,
// events.json.
struct Take {
    fs::path folder;
    fs::path project_path() const { return folder / "project.json"; }
};

inline Take make_take(const fs::path& parent, const std::string& name, double duration = 60,
                      const RecordingOptions& recording = {.seconds = 1}, const core::EventLog* events = nullptr) {
    Take take{parent / name};
    fs::create_directories(take.folder);
    make_recording(take.folder / "screen.mov", recording);
    core::Project project = core::Project::create(duration, 1920, 1080, events ? *events : core::EventLog{});
    EXPECT_TRUE(project.save(take.project_path()).has_value());
    if (events) {
        EXPECT_TRUE(base::write_file(take.folder / "events.json", base::json::to_json(*events)).has_value());
    }
    return take;
}

inline core::Project read_project(const fs::path& path) {
    auto loaded = core::Project::load(path);
    EXPECT_TRUE(loaded.has_value()) << (loaded ? "" : loaded.error().message);
    return loaded ? *loaded : core::Project{};
}

// Counts the writes of one file of a folder as the kernel reports them: a save renames a
// finished file over it (or writes it in place).
class WriteCounter {
public:
    explicit WriteCounter(const fs::path& file) : name_(file.filename().string()) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ::inotify_add_watch(fd_, file.parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~WriteCounter() { ::close(fd_); }
    WriteCounter(const WriteCounter&) = delete;
    WriteCounter& operator=(const WriteCounter&) = delete;
    // The writes since the last call.
    int take() {
        int count = 0;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (char* p = buffer; p < buffer + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                if (e->len && name_ == e->name) ++count;
                p += sizeof(inotify_event) + e->len;
            }
        }
        return count;
    }

private:
    int fd_ = -1;
    std::string name_;
};

// Writes the project as another process would, with a modification time the editor hasn't seen.
inline void write_from_outside(const fs::path& path, const std::string& text) {
    auto before = fs::exists(path) ? fs::last_write_time(path) : fs::file_time_type::clock::now();
    ASSERT_TRUE(base::write_file_atomic(path, text).has_value());
    fs::last_write_time(path, before + std::chrono::seconds(3));
}

}  // namespace editor_test
