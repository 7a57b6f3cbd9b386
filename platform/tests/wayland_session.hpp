#pragma once
// A headless GNOME session of the test's own: mutter on Wayland with one virtual monitor,
// PipeWire and WirePlumber, the desktop portal with GNOME's backend, on a session bus and in a
// runtime folder of its own (wayland/session.py brings it up under dbus-run-session). While it
// lives the process's environment points at it and not at any X display. `Person` does what a
// person at it would: answer the portal's dialog, move the pointer, show a window.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/process.hpp"
#include "platform/screen_capture.hpp"
#include "platform/screen_cast.hpp"
#include "platform/tests/desktop.hpp"

namespace desktop {

inline std::string read_line(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
}

class WaylandSession {
public:
    // With `pulse`, PipeWire's PulseAudio server runs too and PULSE_SERVER points at it.
    explicit WaylandSession(bool pulse = false) {
        ::chmod(runtime_.path.c_str(), 0700);
        saved_display_ = getenv("DISPLAY") ? getenv("DISPLAY") : "";
        unsetenv("DISPLAY");
        std::vector<std::pair<std::string, std::string>> env = {{"XDG_RUNTIME_DIR", runtime_.path.string()}};
        if (pulse) env.emplace_back("SESSION_PULSE", "1");
        auto p = base::Process::spawn({.program = "dbus-run-session",
                                       .arguments = {"--", "/usr/bin/python3", SOURCE_DIR "/platform/tests/wayland/session.py"},
                                       .input = base::Stdio::Pipe,
                                       .output = base::Stdio::Pipe,
                                       .errors = base::Stdio::Inherit,
                                       .environment = env,
                                       .unset_environment = {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}});
        if (!p) {
            ADD_FAILURE() << "dbus-run-session: " << p.error().message;
            return;
        }
        process_ = std::move(*p);
        // The session prints its environment, then "ready" once the portal answers.
        while (true) {
            std::string line = read_line(process_.output_fd());
            if (line.empty()) {
                ADD_FAILURE() << "the Wayland session ended before it was ready";
                return;
            }
            if (line == "ready") break;
            auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
        }
        if (pulse) setenv("PULSE_SERVER", ("unix:" + (runtime_.path / "pulse" / "native").string()).c_str(), 1);
        ready_ = true;
    }

    ~WaylandSession() {
        if (process_.pid() > 0) {
            process_.close_input();  // the session ends itself and its children
            (void)process_.wait();
        }
        for (const char* name : {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "PULSE_SERVER"})
            unsetenv(name);
        if (!saved_display_.empty()) setenv("DISPLAY", saved_display_.c_str(), 1);
    }

    bool ready() const { return ready_; }
    const fs::path& runtime() const { return runtime_.path; }

private:
    TempDir runtime_;
    base::Process process_;
    std::string saved_display_;
    bool ready_ = false;
};

// The person at the session (wayland/desktop.py): one command at a time, each waited for.
class Person {
public:
    Person() {
        auto p = base::Process::spawn({.program = "/usr/bin/python3",
                                       .arguments = {SOURCE_DIR "/platform/tests/wayland/desktop.py"},
                                       .input = base::Stdio::Pipe,
                                       .output = base::Stdio::Pipe,
                                       .errors = base::Stdio::Inherit});
        if (!p) {
            ADD_FAILURE() << "desktop.py: " << p.error().message;
            return;
        }
        process_ = std::move(*p);
    }
    ~Person() {
        if (process_.pid() > 0) {
            process_.close_input();
            (void)process_.wait();
        }
    }

    // Sends one command and waits for its answer; "ok" or "ok ..." is success.
    std::string ask(const std::string& command) {
        std::string line = command + "\n";
        if (::write(process_.input_fd(), line.data(), line.size()) != ssize_t(line.size())) return "error not sent";
        return read_line(process_.output_fd());
    }
    bool done(const std::string& command) {
        std::string reply = ask(command);
        if (reply.rfind("ok", 0) == 0) return true;
        ADD_FAILURE() << command << ": " << reply;
        return false;
    }

private:
    base::Process process_;
};

// A second reader of the shared screen, through the same backend, that tells where the pointer
// is as the stream reports it: what the test waits for before it stops a recording, so that the
// recorder's stream has carried the same move. Without a token it asks in the portal's dialog,
// with a choice of its own (a token serves one start only, so it never spends the recorder's).
class PointerWatch {
public:
    explicit PointerWatch(const std::optional<std::string>& token) {
        auto cast = platform::ScreenCast::open({.restore_token = token});
        if (!cast) {
            ADD_FAILURE() << "the watching reader got no screen: " << cast.error().message;
            return;
        }
        auto capture = platform::ScreenCapture::start(
            {.display = {0, 0, (*cast)->width, (*cast)->height},
             .stream = *cast,
             .on_pointer =
                 [this](platform::Clock::time_point, int32_t x, int32_t y) {
                     std::lock_guard lock(lock_);
                     at_ = {x, y};
                 }},
            []() -> base::Result<std::unique_ptr<platform::FrameHandler>> { return std::make_unique<Ignore>(); });
        if (!capture) {
            ADD_FAILURE() << "the watching reader can't read the screen: " << capture.error().message;
            return;
        }
        capture_.emplace(std::move(*capture));
    }
    // Waits until the stream has the pointer at (x, y); the limit only keeps a broken session
    // from hanging the run.
    bool wait_for(int32_t x, int32_t y) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < until) {
            {
                std::lock_guard lock(lock_);
                if (at_ == std::pair{x, y}) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

private:
    struct Ignore : platform::FrameHandler {
        base::Result<void> on_frame(const platform::ScreenFrame&) override { return {}; }
    };
    std::mutex lock_;
    std::pair<int32_t, int32_t> at_{-1, -1};
    std::optional<platform::ScreenCapture> capture_;
};

}  // namespace desktop
