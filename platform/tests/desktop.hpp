#pragma once
// Real desktop parts for tests: an Xvfb display and a PulseAudio server of the test's own,
// each in its own temporary folder, so tests run side by side. The process's DISPLAY and
// PULSE_SERVER point at them while they live (every test runs in a process of its own).

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/file.hpp"
#include "base/process.hpp"

namespace desktop {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "vesperlark-XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        if (made) path = made;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

inline void stop_process(base::Process& p) {
    if (p.pid() <= 0) return;
    p.kill(SIGTERM);
    (void)p.wait();
}

// Runs a program to its end; its output, or the failure as a test failure.
inline std::string run(const std::string& program, std::vector<std::string> arguments) {
    auto r = base::run({.program = program, .arguments = std::move(arguments)});
    if (!r) {
        ADD_FAILURE() << program << ": " << r.error().message;
        return {};
    }
    if (!r->status.success()) ADD_FAILURE() << program << " failed: " << r->errors;
    return r->output;
}

class XServer {
public:
    // Starts Xvfb on a display number that is free (chosen by Xvfb itself).
    explicit XServer(int width = 1920, int height = 1080, int depth = 24) {
        auto p = base::Process::spawn({.program = "Xvfb",
                                       .arguments = {"-noreset", "-nolisten", "tcp", "-displayfd", "1", "-screen", "0",
                                                     std::to_string(width) + "x" + std::to_string(height) + "x" +
                                                         std::to_string(depth)},
                                       .output = base::Stdio::Pipe,
                                       .errors = base::Stdio::Null});
        if (!p) {
            ADD_FAILURE() << "Xvfb: " << p.error().message;
            return;
        }
        process_ = std::move(*p);
        std::string number;
        char c;
        while (::read(process_.output_fd(), &c, 1) == 1 && c != '\n') number.push_back(c);
        process_.close_output();
        if (number.empty()) {
            ADD_FAILURE() << "Xvfb gave no display number";
            return;
        }
        display_ = ":" + number;
        setenv("DISPLAY", display_.c_str(), 1);
    }
    ~XServer() {
        stop_process(process_);
        unsetenv("DISPLAY");
    }
    const std::string& display() const { return display_; }

    static void move_pointer(int x, int y) { run("xdotool", {"mousemove", std::to_string(x), std::to_string(y)}); }
    // mousedown, a short hold, mouseup: the pointer sampler sees the button held.
    static void click(int button = 1, int hold_ms = 80) {
        run("xdotool", {"mousedown", std::to_string(button)});
        std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
        run("xdotool", {"mouseup", std::to_string(button)});
    }

private:
    base::Process process_;
    std::string display_;
};

class SoundServer {
public:
    // A PulseAudio server with a silent output; with `tone` a 440 Hz sine source is the default
    // input, without it the only input is the output's monitor.
    explicit SoundServer(bool tone = true, int rate = 48000) {
        fs::path dir = folder_.path;
        std::string config = "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                             (dir / "native").string() + "\nload-module module-null-sink sink_name=silent\n";
        if (tone)
            config += "load-module module-sine-source source_name=tone frequency=440 rate=" + std::to_string(rate) +
                      "\nset-default-source tone\n";
        (void)base::write_file(dir / "default.pa", config);
        auto p = base::Process::spawn({.program = "pulseaudio",
                                       .arguments = {"-n", "--daemonize=no", "--exit-idle-time=-1",
                                                     "--use-pid-file=no", "--system=no", "-F",
                                                     (dir / "default.pa").string()},
                                       .output = base::Stdio::Null,
                                       .errors = base::Stdio::Null,
                                       .environment = {{"HOME", dir.string()},
                                                       {"XDG_RUNTIME_DIR", dir.string()},
                                                       {"XDG_CONFIG_HOME", (dir / "config").string()},
                                                       {"PULSE_RUNTIME_PATH", (dir / "runtime").string()},
                                                       {"PULSE_STATE_PATH", (dir / "state").string()}},
                                       .unset_environment = {"DISPLAY", "PULSE_SERVER"}});
        if (!p) {
            ADD_FAILURE() << "pulseaudio: " << p.error().message;
            return;
        }
        process_ = std::move(*p);
        server_ = "unix:" + (dir / "native").string();
        setenv("PULSE_SERVER", server_.c_str(), 1);
        for (int i = 0; i < 200; ++i) {
            auto info = base::run({.program = "pactl", .arguments = {"info"}});
            if (info && info->status.success()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "pulseaudio did not come up";
    }
    ~SoundServer() {
        stop_process(process_);
        unsetenv("PULSE_SERVER");
    }

private:
    TempDir folder_;
    base::Process process_;
    std::string server_;
};

}  // namespace desktop
