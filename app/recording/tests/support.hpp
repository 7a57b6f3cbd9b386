#pragma once
// Shared by the recording tests: a private home with its own take library, a session bus of
// the test's own, GTK on the test's X display, the root signals, a second process that asks
// the window over the control channel, and the recording side of a test's window.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/recording/recorder_state.hpp"
#include "app/recording/use_recording.hpp"
#include "app/shell/single_instance.hpp"
#include "app/store/library.hpp"
#include "appdata/data_folder.hpp"
#include "base/file.hpp"
#include "base/json_value.hpp"
#include "base/process.hpp"
#include "base/tests/support/temp_home.hpp"
#include "platform/tests/desktop.hpp"
#include "ui/headless.hpp"
#include "ui/tests/support/run_until.hpp"

namespace recording_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// HOME, the XDG folders and the take and shared libraries inside a fresh folder, for one test.
struct Home {
    base::testing::TempHome dir{{.tag = "recording",
                                 .data = "xdg-data",
                                 .paths = {{"VESPERLARK_LIBRARY", "takes"}, {"QUORVANE_LIBRARY", "shared"}}}};
    fs::path library = dir.root / "takes";
    fs::path data = dir.data / vesperlark::appdata::data_folder_name;  // the data folder of the control channel
    fs::path trash() const { return dir.data / "Trash" / "files"; }
};

// A D-Bus session bus of the test's own, for the notification-area icon.
class SessionBus {
public:
    SessionBus() {
        std::string address = "unix:path=" + (folder_.path / "bus").string();
        auto p = base::Process::spawn({.program = "dbus-daemon",
                                       .arguments = {"--session", "--nofork", "--nopidfile", "--address=" + address,
                                                     "--print-address=1"},
                                       .output = base::Stdio::Pipe,
                                       .errors = base::Stdio::Null});
        if (!p) {
            ADD_FAILURE() << "dbus-daemon: " << p.error().message;
            return;
        }
        process_ = std::move(*p);
        std::string line;
        char c;
        while (::read(process_.output_fd(), &c, 1) == 1 && c != '\n') line.push_back(c);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", line.c_str(), 1);
    }
    ~SessionBus() {
        desktop::stop_process(process_);
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

private:
    desktop::TempDir folder_;
    base::Process process_;
};

// GTK on the display of DISPLAY, once per process (each test runs in a process of its own).
inline void start_gtk() {
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    if (::getuid() == 0) ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    static bool started = gtk_init_check(nullptr, nullptr);
    ASSERT_TRUE(started) << "GTK can't open the display";
}

inline vesperlark::recording::RecorderSignals make_signals() {
    using namespace vesperlark::recording;
    return RecorderSignals{
        .recorder = ui::Signal<RecorderState>(Idle{}),
        .error_line = ui::Signal<OptionalText>(std::nullopt),
        .takes = ui::Signal<std::vector<vesperlark::store::Take>>(),
        .selected = ui::Signal<std::optional<TakeFolder>>(std::nullopt),
        .compacting = ui::Signal<std::set<TakeFolder>>(),
        .processing = ui::Signal<OptionalText>(std::nullopt),
        .remote = ui::Signal<RemoteStatus>(RemoteStatus{}),
        .settings = ui::Signal<vesperlark::core::Settings>(vesperlark::core::Settings{}),
        .current_take = ui::Signal<std::optional<TakeFolder>>(std::nullopt),
        .stop_notice = ui::Signal<OptionalText>(std::nullopt),
        .choosing_area = ui::Signal<bool>(false),
        .windows = ui::Signal<std::vector<WindowEntry>>(),
        .chosen_window = ui::Signal<std::optional<uint64_t>>(std::nullopt),
    };
}

// One request from a process of its own, answered while the test's main loop runs.
class ClientCall {
public:
    ClientCall(const fs::path& data, const std::string& op, const std::string& args, const std::string& client = "MCP",
               int timeout_ms = 30000) {
        auto p = base::Process::spawn({.program = RECORDING_CLIENT,
                                       .arguments = {data.string(), op, args, client, std::to_string(timeout_ms)},
                                       .output = base::Stdio::Pipe,
                                       .errors = base::Stdio::Inherit});
        EXPECT_TRUE(p.has_value());
        if (p) process_ = std::move(*p);
    }
    // Reads what has come; true once the answer line is complete.
    bool done() {
        if (answered_) return true;
        if (process_.output_fd() < 0) return false;
        pollfd p{process_.output_fd(), POLLIN, 0};
        while (::poll(&p, 1, 0) > 0) {
            char buf[4096];
            ssize_t n = ::read(process_.output_fd(), buf, sizeof buf);
            if (n <= 0) {
                answered_ = true;
                break;
            }
            line_.append(buf, static_cast<size_t>(n));
            if (!line_.empty() && line_.back() == '\n') answered_ = true;
        }
        return answered_;
    }
    // The answer line without its line feed.
    std::string line() const { return line_.empty() || line_.back() != '\n' ? line_ : line_.substr(0, line_.size() - 1); }
    base::json::Value answer() const {
        auto v = base::json::parse(line());
        EXPECT_TRUE(v.has_value()) << line();
        return v ? *v : base::json::Value();
    }

private:
    base::Process process_;
    std::string line_;
    bool answered_ = false;
};

using ui_test::run_until;

inline std::string compact(const base::json::Value& v) { return base::json::to_compact(v); }

// The window's root in these tests: the recording parts, used as the window uses them.
struct RecordingRootProps {
    vesperlark::recording::RecorderSignals view;
    std::shared_ptr<const vesperlark::recording::Surroundings> world;
    std::shared_ptr<vesperlark::recording::RecordingParts> parts;
    bool operator==(const RecordingRootProps& o) const { return view == o.view && world == o.world && parts == o.parts; }
};

inline ui::Element RecordingRoot(const RecordingRootProps& props) {
    *props.parts = vesperlark::recording::use_recording(props.view, props.world);
    return ui::el("div")("window");
}

// The recording side of a test's window: the control channel it serves, its signals, its
// surroundings and parts, and the page, with the waits and requests the tests make of them.
// A test's window derives from its desktop first and from this second, so that this starts
// after the desktop and ends before it.
class RecordingWindow {
public:
    // `data` is the control channel's data folder; `limit` how long a wait lasts unless told,
    // and how long a request's client waits for its answer.
    RecordingWindow(fs::path data, std::chrono::milliseconds limit) : data_(std::move(data)), limit_(limit) {}

    vesperlark::shell::InstanceOutcome instance;
    vesperlark::recording::RecorderSignals view = make_signals();
    std::shared_ptr<vesperlark::recording::Surroundings> world =
        std::make_shared<vesperlark::recording::Surroundings>();
    std::shared_ptr<vesperlark::recording::RecordingParts> parts =
        std::make_shared<vesperlark::recording::RecordingParts>();
    std::unique_ptr<ui::Headless> page;

    // Serves the control channel, as the window does once GTK is up.
    void serve() {
        instance = vesperlark::shell::start_single_instance(data_, vesperlark::store::check_take_name);
        EXPECT_TRUE(instance.serves_control_channel());
        world->main_window_visible = [] { return true; };
    }
    void open() {
        page = std::make_unique<ui::Headless>(ui::component(RecordingRoot, RecordingRootProps{view, world, parts}));
        page->settle();
    }
    std::string state() const {
        return std::string(vesperlark::recording::state_word(view.recorder.peek(), view.choosing_area.peek()));
    }
    bool wait(const std::function<bool()>& ready) { return wait(ready, limit_); }
    bool wait(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
        return run_until(*page, ready, limit);
    }
    bool wait_state(std::string_view word) { return wait_state(word, limit_); }
    bool wait_state(std::string_view word, std::chrono::milliseconds limit) {
        return wait([&] { return state() == word; }, limit);
    }
    base::json::Value ask(const std::string& op, const std::string& args = "{}", const std::string& client = "MCP") {
        ClientCall call(data_, op, args, client, static_cast<int>(limit_.count()));
        EXPECT_TRUE(wait([&] { return call.done(); })) << op;
        return call.answer();
    }

private:
    fs::path data_;
    std::chrono::milliseconds limit_;
};

}  // namespace recording_test
