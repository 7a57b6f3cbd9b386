#pragma once
// Shared by the benchmarks that drive the real WebKitGTK window: an X display of their own with
// GTK on it, the main loop run until the measuring is done, the web process's memory, and the
// median of a series.
#include <glib.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/process.hpp"

namespace bench {

inline double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// An Xvfb display of the benchmark's own, DISPLAY pointing at it and GTK started on it, as the
// window tests have it; stopped at the end.
class Display {
public:
    // `screen` as Xvfb takes it ("1280x820x24"). None when Xvfb or GTK can't start (said on stderr).
    static std::optional<Display> start(const std::string& screen) {
        auto xvfb = base::Process::spawn({.program = "Xvfb",
                                          .arguments = {"-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen",
                                                        "0", screen},
                                          .errors = base::Stdio::Null});
        if (!xvfb) {
            std::fprintf(stderr, "Can't start Xvfb: %s\n", xvfb.error().message.c_str());
            return std::nullopt;
        }
        std::string name = ":";
        char c;
        while (::read(xvfb->output_fd(), &c, 1) == 1 && c != '\n') name += c;
        Display display(std::move(*xvfb));
        setenv("DISPLAY", name.c_str(), 1);
        setenv("GDK_BACKEND", "x11", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        // The web process's sandbox needs user namespaces that a container run as root may lack.
        if (::getuid() == 0) setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
        unsetenv("WAYLAND_DISPLAY");
        if (!gtk_init_check(nullptr, nullptr)) {
            std::fprintf(stderr, "Can't open the display %s\n", name.c_str());
            return std::nullopt;
        }
        return display;
    }
    Display(Display&&) = default;
    Display& operator=(Display&&) = default;
    ~Display() {
        if (xvfb_.pid() <= 0) return;
        xvfb_.kill(SIGTERM);
        (void)xvfb_.wait();
    }

private:
    explicit Display(base::Process xvfb) : xvfb_(std::move(xvfb)) {}
    base::Process xvfb_;
};

// Runs the main loop until `done` holds, looking every 20 ms; false when `limit` passed first.
inline bool run_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    struct Wait {
        GMainLoop* loop;
        std::function<bool()> done;
        std::chrono::steady_clock::time_point until;
        bool ran_out = false;
    } wait{g_main_loop_new(nullptr, FALSE), done, std::chrono::steady_clock::now() + limit};
    g_timeout_add(20, [](gpointer w) -> gboolean {
        auto* wait = static_cast<Wait*>(w);
        if (!wait->done() && std::chrono::steady_clock::now() < wait->until) return G_SOURCE_CONTINUE;
        wait->ran_out = !wait->done();
        g_main_loop_quit(wait->loop);
        return G_SOURCE_REMOVE;
    }, &wait);
    g_main_loop_run(wait.loop);
    g_main_loop_unref(wait.loop);
    return !wait.ran_out;
}

// The largest value of a /proc status field in kB ("VmHWM", the peak; "VmRSS", now) over the
// web processes under ours, in MB.
inline double web_process_mb(std::string_view field) {
    namespace fs = std::filesystem;
    const std::string key = std::string(field) + ":";
    double most = 0;
    std::vector<pid_t> parents = {::getpid()};
    for (size_t at = 0; at < parents.size(); ++at) {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::string pid = entry.path().filename();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream status(entry.path() / "status");
            std::string line, name;
            pid_t ppid = 0;
            double kb = 0;
            while (std::getline(status, line)) {
                if (line.rfind("Name:", 0) == 0) name = line.substr(5);
                else if (line.rfind("PPid:", 0) == 0) ppid = std::stoi(line.substr(5));
                else if (line.rfind(key, 0) == 0) kb = std::stod(line.substr(key.size()));
            }
            if (ppid != parents[at]) continue;
            parents.push_back(std::stoi(pid));
            if (name.find("WebProces") != std::string::npos) most = std::max(most, kb / 1024.0);
        }
    }
    return most;
}

}  // namespace bench
