#pragma once
// Real desktop parts for tests: an Xvfb display and a PulseAudio server of the test's own,
// each in its own temporary folder, so tests run side by side. The process's DISPLAY and
// PULSE_SERVER point at them while they live (every test runs in a process of its own).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/file.hpp"
#include "base/process.hpp"
#include "base/tests/support/eventually.hpp"

namespace desktop {

namespace fs = std::filesystem;

// What a desktop test waits with.
using base::testing::eventually;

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

// A small file system of the test's own (tmpfs), to fill up. Mounting needs root (as CI runs);
// where it is refused, `mounted` is false and `why` says so, for the test to skip.
struct SmallDisk {
    TempDir dir;
    fs::path path;
    bool mounted = false;
    std::string why;
    explicit SmallDisk(int megabytes) {
        path = dir.path / "disk";
        fs::create_directories(path);
        auto r = base::run({.program = "mount",
                            .arguments = {"-t", "tmpfs", "-o", "size=" + std::to_string(megabytes) + "m", "tmpfs",
                                          path.string()}});
        mounted = r && r->status.success();
        if (!mounted)
            why = "a small file system can't be mounted here (this needs root): " +
                  (r ? r->errors : r.error().message);
    }
    ~SmallDisk() {
        if (mounted) (void)base::run({.program = "umount", .arguments = {"-l", path.string()}});
    }
    // Takes up the disk until `left` bytes are free (to us) on it.
    void fill_until(uint64_t left) const {
        std::error_code ec;
        auto space = fs::space(path, ec);
        if (ec || space.available <= left) return;
        int fd = ::open((path / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return;
        struct stat st {};
        ::fstat(fd, &st);
        if (::posix_fallocate(fd, st.st_size, off_t(space.available - left)) != 0) ADD_FAILURE() << "the disk can't be filled";
        ::close(fd);
    }
};

// What the default input of a test's sound server is.
enum class SoundInput {
    None,        // only the output's monitor: no microphone
    Sine,        // module-sine-source: a 440 Hz tone, mono floats, handed over in bursts
    PipeBursts,  // module-pipe-source fed a 440 Hz tone (16-bit stereo) a fifth of a second at once
    PipeSteady,  // the same fed every 10 ms
    // A pipe source fed every 10 ms with a click (20 ms of a 1 kHz tone) at every whole second
    // of its sound; after 4 s of it nothing comes for 3.3 s, then the backlog at twice real
    // time until it has caught up (at 10.6 s), as a busy server or a wireless device hands over.
    PipeClicksStalled,
};

class SoundServer {
public:
    // A PulseAudio server with a silent output; with `tone` a 440 Hz sine source is the default
    // input, without it the only input is the output's monitor.
    explicit SoundServer(bool tone = true, int rate = 48000)
        : SoundServer(tone ? SoundInput::Sine : SoundInput::None, rate) {}

    SoundServer(SoundInput input, int rate) {
        fs::path dir = folder_.path;
        std::string config = "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                             (dir / "native").string() + "\nload-module module-null-sink sink_name=silent\n";
        const std::string r = std::to_string(rate);
        if (input == SoundInput::Sine)
            config += "load-module module-sine-source source_name=tone frequency=440 rate=" + r + "\n";
        if (input == SoundInput::PipeBursts || input == SoundInput::PipeSteady ||
            input == SoundInput::PipeClicksStalled)
            config += "load-module module-pipe-source source_name=tone format=s16le channels=2 rate=" + r +
                      " file=" + (dir / "tone.fifo").string() + "\n";
        if (input != SoundInput::None) config += "set-default-source tone\n";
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
        bool up = eventually([] {
            auto info = base::run({.program = "pactl", .arguments = {"info"}});
            return info && info->status.success();
        });
        if (!up) ADD_FAILURE() << "pulseaudio did not come up";
        if (up && (input == SoundInput::PipeBursts || input == SoundInput::PipeSteady ||
                   input == SoundInput::PipeClicksStalled))
            feeder_ = std::jthread([this, fifo = dir / "tone.fifo", rate, input,
                                    period = std::chrono::milliseconds(input == SoundInput::PipeBursts ? 200 : 10)](
                                       std::stop_token stop) { feed(stop, fifo, rate, period, input, caught_up_); });
    }

    // The stalled source has handed over its whole backlog.
    bool caught_up() const { return caught_up_; }

    // Plays a 1 kHz tone into the silent output, so its monitor is not silent.
    void play_into_the_output() const {
        run("pactl", {"load-module", "module-sine", "sink=silent", "frequency=1000"});
    }
    // The microphone's module goes, as when a device is unplugged.
    void unplug_the_microphone() const {
        run("pactl", {"unload-module", "module-pipe-source"});
        run("pactl", {"unload-module", "module-sine-source"});
    }
    ~SoundServer() {
        if (feeder_.joinable()) {
            feeder_.request_stop();
            feeder_.join();
        }
        stop_process(process_);
        unsetenv("PULSE_SERVER");
    }

private:
    // Writes the tone into the pipe source's fifo every `period`, as much as the time since the
    // start asks for, so a late turn of this thread makes a longer burst, never a hole.
    static void feed(std::stop_token stop, fs::path fifo, int rate, std::chrono::milliseconds period,
                     SoundInput input, std::atomic<bool>& caught_up) {
        // Writing after the source went away must not end the test.
        ::signal(SIGPIPE, SIG_IGN);
        const bool clicks = input == SoundInput::PipeClicksStalled;
        int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            ADD_FAILURE() << "the pipe source's fifo can't be opened";
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        std::vector<int16_t> owed;
        int64_t made = 0;
        auto next = start;
        while (!stop.stop_requested()) {
            next += period;
            std::this_thread::sleep_until(next);
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            double secs = t;
            if (clicks && t >= 4.0) secs = std::min(t, std::max(4.0, 4.0 + 2 * (t - 7.3)));
            if (clicks && secs == t && t > 4.0) caught_up = true;
            auto due = int64_t(secs * rate);
            for (; made < due; ++made) {
                int16_t v = 0;
                if (!clicks) v = int16_t(std::lround(16000 * std::sin(2 * M_PI * 440 * double(made) / rate)));
                else if (made % rate < rate / 50)
                    v = int16_t(std::lround(16000 * std::sin(2 * M_PI * 1000 * double(made) / rate)));
                owed.push_back(v);
                owed.push_back(v);
            }
            ssize_t n = ::write(fd, owed.data(), owed.size() * 2);
            if (n > 0) {
                size_t whole = size_t(n) / 4 * 2;  // whole frames
                owed.erase(owed.begin(), owed.begin() + ptrdiff_t(whole));
            }
        }
        ::close(fd);
    }

    TempDir folder_;
    base::Process process_;
    std::string server_;
    std::atomic<bool> caught_up_{false};
    std::jthread feeder_;
};

}  // namespace desktop
