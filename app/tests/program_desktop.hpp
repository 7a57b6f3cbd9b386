#pragma once
// The program's desktop in the window tests: the folders the program keeps its home, data,
// settings and libraries in, with the environment that points the program at them, and an X
// display of the test's own (Xvfb); all removed at the end. Then the program's window there,
// given real input (xdotool) and photographed. Shared by the application's and the editor's
// window tests, and (the folders) by the window test on Wayland.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "appdata/data_folder.hpp"
#include "base/process.hpp"
#include "base/tests/support/eventually.hpp"
#include "platform/tests/desktop.hpp"

namespace program_test {

namespace fs = std::filesystem;

// The program's own folders (home, data, configuration, runtime, take library, shared
// library) and the environment that points it at them; removed at the end.
class ProgramFolders {
public:
    ProgramFolders() {
        root = folder_.path;
        for (const char* d : {"home", "data", "config", "runtime", "library", "shared"}) fs::create_directories(root / d);
        fs::permissions(root / "runtime", fs::perms::owner_all);
    }

    fs::path root;

    fs::path data_folder() const { return root / "data" / vesperlark::appdata::data_folder_name; }
    fs::path library() const { return root / "library"; }

    // The program's environment: `display` (the variables that name the display it goes to),
    // then these folders.
    std::vector<std::pair<std::string, std::string>> environment(
        std::vector<std::pair<std::string, std::string>> display) const {
        std::vector<std::pair<std::string, std::string>> env = std::move(display);
        env.insert(env.end(), {
                                  {"NO_AT_BRIDGE", "1"},
                                  {"LIBGL_ALWAYS_SOFTWARE", "1"},
                                  {"HOME", (root / "home").string()},
                                  {"XDG_DATA_HOME", (root / "data").string()},
                                  {"XDG_CONFIG_HOME", (root / "config").string()},
                                  {"VESPERLARK_LIBRARY", library().string()},
                                  {"QUORVANE_LIBRARY", (root / "shared").string()},
                                  {"DISABLE_UPDATE_CHECK", "1"},
                              });
        // The web process's sandbox needs user namespaces that a container run as root may lack.
        if (::getuid() == 0) env.emplace_back("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1");
        // Under the sanitizers: what the system's libraries keep to the end is not ours.
        std::string lsan = "suppressions=" SOURCE_DIR "/app/tests/data/lsan.supp";
        if (const char* more = std::getenv("LSAN_OPTIONS")) lsan += std::string(":") + more;
        env.emplace_back("LSAN_OPTIONS", lsan);
        return env;
    }

private:
    desktop::TempDir folder_;
};

// The program's folders on an X display of the test's own (Xvfb).
class Desktop : public ProgramFolders {
public:
    // `width` × `height` is the display's size.
    Desktop(int width, int height) {
        auto started = base::Process::spawn({.program = "Xvfb",
                                             .arguments = {"-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen",
                                                           "0", std::to_string(width) + "x" + std::to_string(height) + "x24"},
                                             .errors = base::Stdio::Null});
        if (!started) return;
        xvfb = std::move(*started);
        std::string number;
        char c;
        while (::read(xvfb->output_fd(), &c, 1) == 1 && c != '\n') number.push_back(c);
        if (!number.empty()) display = ":" + number;
    }
    ~Desktop() {
        if (xvfb) {
            xvfb->kill(SIGTERM);
            (void)xvfb->wait();
        }
    }

    // The X server (a test may end it) and its display's name (empty when it didn't start).
    std::optional<base::Process> xvfb;
    std::string display;

    std::vector<std::pair<std::string, std::string>> environment() const {
        return ProgramFolders::environment(
            {{"DISPLAY", display}, {"GDK_BACKEND", "x11"}, {"XDG_RUNTIME_DIR", (root / "runtime").string()}});
    }

    // The program with these arguments, in this desktop's environment.
    base::Result<base::Process> start(std::vector<std::string> args = {}) const {
        return base::Process::spawn({.program = VESPERLARK_BIN,
                                     .arguments = std::move(args),
                                     .errors = base::Stdio::Null,
                                     .environment = environment(),
                                     .unset_environment = {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}});
    }

    // An X tool run on this display; its output.
    std::string x(const std::string& program, std::vector<std::string> args) const {
        auto out = base::run({.program = program, .arguments = std::move(args), .environment = {{"DISPLAY", display}}});
        return out ? out->output : "";
    }

    // A picture of the whole display; whether it was taken.
    bool shoot(const fs::path& to) const {
        auto taken = base::run({.program = "/usr/bin/python3",
                                .arguments = {SOURCE_DIR "/app/tests/data/screenshot.py", to.string()},
                                .environment = {{"DISPLAY", display}}});
        return taken.has_value() && taken->status.success();
    }
    // Whether the picture has the colour (r, g, b), give or take a little, at (x, y).
    static bool colour_at(const fs::path& shot, int x, int y, int r, int g, int b) {
        auto seen = base::run({.program = "/usr/bin/python3",
                               .arguments = {SOURCE_DIR "/app/tests/data/colour_at.py", shot.string(), std::to_string(x),
                                             std::to_string(y), std::to_string(r), std::to_string(g), std::to_string(b)}});
        return seen.has_value() && seen->status.success();
    }

    // The map state xwininfo gives the window ("IsViewable", "IsUnMapped"…).
    std::string map_state(const std::string& id) const {
        std::string info = x("xwininfo", {"-id", id});
        size_t at = info.find("Map State: ");
        if (at == std::string::npos) return "";
        return info.substr(at + 11, info.find('\n', at) - at - 11);
    }

    // The main window's X id, once it is there; empty when it didn't come within a minute.
    std::string window() const {
        std::string found;
        base::testing::eventually([&] {
            found = x("xdotool", {"search", "--name", "^Vesperlark 0\\.1\\.64$"});
            return !found.empty();
        });
        return found.substr(0, found.find('\n'));
    }
};

// Ends the program the way the system ends a program, and gives its exit status.
inline base::ExitStatus stop(base::Process& p) {
    p.kill(SIGTERM);
    auto status = p.wait();
    return status ? *status : base::ExitStatus{};
}

// The program's main window on a desktop of its own: started, given real input, its display
// photographed; the program is ended before the display.
class ProgramWindow : public Desktop {
public:
    ProgramWindow(int width, int height) : Desktop(width, height) {}
    ~ProgramWindow() {
        if (program) (void)stop(*program);
    }

    std::optional<base::Process> program;
    std::string id;  // the main window's X id
    fs::path shots = fs::path(BUILD_DIR) / "screenshots";

    // Starts the program with these arguments and waits for its window.
    void open(std::vector<std::string> args = {}) {
        ASSERT_FALSE(display.empty()) << "Xvfb didn't start";
        fs::create_directories(shots);
        auto started = start(std::move(args));
        ASSERT_TRUE(started.has_value()) << started.error().message;
        program = std::move(*started);
        id = window();
        ASSERT_FALSE(id.empty()) << "the window never showed";
    }

    // The pointer to (x, y) of the window, then the given xdotool steps there.
    void pointer(int x, int y, std::vector<std::string> then = {}) const {
        std::vector<std::string> args = {"mousemove", "--window", id, std::to_string(x), std::to_string(y)};
        args.insert(args.end(), then.begin(), then.end());
        (void)Desktop::x("xdotool", std::move(args));
    }
    void click(int x, int y) const { pointer(x, y, {"click", "1"}); }
    void key(const std::string& name) const { (void)x("xdotool", {"key", name}); }
    void type(const std::string& text, int delay_ms = 30) const {
        (void)x("xdotool", {"type", "--delay", std::to_string(delay_ms), text});
    }
};

}  // namespace program_test
