// The program on a headless GNOME session on Wayland, used there as a person and an assistant
// use it: the real executable's window on mutter, recording through the screen-cast portal,
// the portal's dialog answered and the pointer moved and clicked as a person would,
// `vesperlark mcp` as the assistant, and pictures of the monitor from a screen cast of mutter's
// own. The pictures go to build/screenshots/wayland-*.png.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "app/tests/program_desktop.hpp"
#include "base/file.hpp"
#include "base/json_value.hpp"
#include "base/process.hpp"
#include "base/tests/support/eventually.hpp"
#include "core/cursor.hpp"
#include "platform/tests/wayland_session.hpp"

namespace fs = std::filesystem;
namespace core = vesperlark::core;
using base::json::Value;
using namespace std::chrono_literals;
using base::testing::eventually;

namespace {

Value parse(const std::string& text) {
    auto value = base::json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? std::move(*value) : Value();
}

// The program's folders and environment on the session (which is the process's environment
// while it lives), each program started with them.
struct WaylandDesktop : program_test::ProgramFolders {
    desktop::WaylandSession session{true};  // with PipeWire's PulseAudio server, as Debian's desktop has
    desktop::Person person;
    std::optional<base::Process> window;
    fs::path shots = fs::path(BUILD_DIR) / "screenshots";

    WaylandDesktop() { fs::create_directories(shots); }
    ~WaylandDesktop() {
        if (window) {
            window->kill(SIGTERM);
            (void)window->wait();
        }
    }

    std::vector<std::pair<std::string, std::string>> environment() const {
        return ProgramFolders::environment({{"GDK_BACKEND", "wayland"}});
    }

    base::Result<base::Process> start(std::vector<std::string> args, bool pipes = false) const {
        return base::Process::spawn({.program = VESPERLARK_BIN,
                                     .arguments = std::move(args),
                                     .input = pipes ? base::Stdio::Pipe : base::Stdio::Null,
                                     .output = pipes ? base::Stdio::Pipe : base::Stdio::Null,
                                     .errors = base::Stdio::Null,
                                     .environment = environment(),
                                     .unset_environment = {"DISPLAY"}});
    }

    std::optional<std::string> stored_token() const {
        auto text = base::read_file(data_folder() / "settings.json");
        if (!text) return std::nullopt;
        Value settings = parse(*text);
        const std::string* token = settings.string_at("screen_cast_token");
        return token ? std::optional(*token) : std::nullopt;
    }

    // A picture of the monitor, and what wayland_screen.py reads in it.
    Value look(const std::string& what, const std::string& name) {
        fs::path shot = shots / ("wayland-" + name + ".png");
        if (person.ask("shot " + shot.string()) != "ok") return Value();
        auto seen = base::run({.program = "/usr/bin/python3",
                               .arguments = {TEST_DATA_DIR "/wayland_screen.py", what, shot.string()}});
        if (!seen || !seen->status.success()) return Value();
        return parse(seen->output);
    }
    static bool found(const Value& v) { return v.find("found") && v.find("found")->as_bool(); }
};

// `vesperlark mcp` with a client's requests, one at a time; a tool's answer is its text read
// as JSON, or {"error": text}.
class Assistant {
public:
    explicit Assistant(const WaylandDesktop& desktop) {
        auto p = desktop.start({"mcp"}, true);
        EXPECT_TRUE(p) << p.error().message;
        if (p) process_ = std::move(*p);
    }
    ~Assistant() {
        if (process_.pid() > 0) {
            process_.close_input();
            (void)process_.wait();
        }
    }
    void send(const std::string& tool, const std::string& arguments) {
        std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(++id_) +
                           R"(,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" + arguments + "}}\n";
        EXPECT_EQ(::write(process_.input_fd(), line.data(), line.size()), ssize_t(line.size()));
    }
    Value answer() {
        std::string line = desktop::read_line(process_.output_fd());
        Value reply = parse(line);
        const Value* result = reply.find("result");
        if (!result || !result->find("content") || result->find("content")->as_array().empty()) {
            ADD_FAILURE() << "no answer: " << line;
            return Value();
        }
        const std::string& text = *result->find("content")->as_array()[0].string_at("text");
        if (result->find("isError")->as_bool()) {
            Value error = Value::object();
            error["error"] = text;
            return error;
        }
        return parse(text);
    }
    Value call(const std::string& tool, const std::string& arguments = "{}") {
        send(tool, arguments);
        return answer();
    }
    std::string state() {
        Value status = call("recording_status");
        const std::string* s = status.string_at("state");
        return s ? *s : "";
    }

private:
    base::Process process_;
    int id_ = 0;
};

core::EventLog events_of(const fs::path& folder) {
    auto text = base::read_file(folder / "events.json");
    EXPECT_TRUE(text) << folder / "events.json";
    if (!text) return {};
    auto log = base::json::from_json<core::EventLog>(*text);
    EXPECT_TRUE(log) << *text;
    return log ? *log : core::EventLog{};
}

// events.json as a recording under way keeps it, or nothing while there is none yet.
core::EventLog events_so_far(const fs::path& folder) {
    auto text = base::read_file(folder / "events.json");
    if (!text) return {};
    return base::json::from_json<core::EventLog>(*text).value_or(core::EventLog{});
}

bool has_sample(const core::EventLog& log, double x, double y) {
    return std::any_of(log.cursor.begin(), log.cursor.end(), [&](const core::CursorSample& s) {
        return std::abs(s.x - x / 1920) < 0.01 && std::abs(s.y - y / 1080) < 0.01;
    });
}

}  // namespace

// The window records itself: an assistant's recording asks for the screen in the system's
// dialog once, the take it leaves opens in the editor with the pointer drawn where it was, and
// the window's own Record button records the next take without asking.
TEST(WaylandWindow, TakesRecordedByAnAssistantAndFromTheWindowOpenInTheEditorWithTheirPointer) {
    WaylandDesktop d;
    ASSERT_TRUE(d.session.ready());
    // Over the window's empty editor, where a pointer changes nothing on the page. The pointer
    // is there before the window, so the window's seat has it from the start.
    const double x0 = 1100, y0 = 600;
    ASSERT_TRUE(d.person.done("pointer " + std::to_string(x0) + " " + std::to_string(y0)));

    // A second reader of the screen, with a choice of its own in the dialog, that tells when
    // the stream has carried a move of the pointer.
    std::optional<desktop::PointerWatch> watch;
    {
        std::thread answering([&] { EXPECT_TRUE(d.person.done("answer share")); });
        watch.emplace(std::nullopt);
        answering.join();
    }

    auto started = d.start({});
    ASSERT_TRUE(started) << started.error().message;
    d.window = std::move(*started);
    Value record;
    ASSERT_TRUE(eventually([&] { return WaylandDesktop::found(record = d.look("record", "window")); }, 120s))
        << "the window never showed its Record button";

    Assistant assistant(d);
    assistant.send("start_recording", R"({"countdown_secs":0,"max_duration_secs":120})");
    ASSERT_TRUE(d.person.done("answer share"));
    Value snapshot = assistant.answer();
    ASSERT_TRUE(snapshot.string_at("recording_id")) << base::json::to_compact(snapshot);
    const std::string first = *snapshot.string_at("recording_id");
    ASSERT_TRUE(d.stored_token()) << "the choice in the dialog isn't kept";

    const double x1 = 1300, y1 = 700;
    ASSERT_TRUE(d.person.done("pointer " + std::to_string(x1) + " " + std::to_string(y1)));
    ASSERT_TRUE(watch->wait_for(int32_t(x1), int32_t(y1)));
    // The stop comes after the recording has the move, as a person stops after moving: the
    // stream hands each reader its buffers in its own time, and a loaded machine may hand the
    // recorder's late.
    ASSERT_TRUE(eventually([&] { return has_sample(events_so_far(d.library() / first), x1, y1); }, 120s))
        << "the recording never had the pointer's move";
    Value stopped = assistant.call("stop_recording");
    ASSERT_TRUE(stopped.find("clicks")) << base::json::to_compact(stopped);
    EXPECT_EQ(stopped.find("clicks")->as_uint(), 0u);
    const fs::path take = d.library() / first;
    EXPECT_TRUE(fs::is_regular_file(take / "project.json"));
    core::EventLog log = events_of(take);
    EXPECT_TRUE(log.clicks.empty());
    ASSERT_FALSE(log.cursor.empty());
    EXPECT_NEAR(log.cursor.front().x, x0 / 1920, 0.01);
    EXPECT_NEAR(log.cursor.front().y, y0 / 1080, 0.01);
    EXPECT_TRUE(has_sample(log, x1, y1)) << "the pointer's move isn't in events.json";

    // The take is open in the editor at its start. A background nothing else on the screen has
    // shows where its picture is; the pointer is drawn as it was, unsmoothed and never hidden.
    Value styled = assistant.call("set_style", R"({"take":")" + first +
                                                   R"(","background_color":"#ff00ff","shadow":false,)"
                                                   R"("hide_idle_cursor":false,"cursor_smoothing":0})");
    ASSERT_FALSE(styled.find("error")) << base::json::to_compact(styled);
    Value stage;
    // Until the video paints, its place is black; until the style set above is adopted (within
    // a couple of seconds), the page may still draw what it drew before. What the editor comes
    // to show, and keeps showing, is the arrow where the pointer was, its black beginning a
    // pixel or two inside its tip.
    auto pointer_where_it_was = [&] {
        stage = d.look("stage", "editor");
        if (!WaylandDesktop::found(stage) || stage.find("black_share")->as_double() >= 0.01 || !stage.find("pointer"))
            return false;
        const auto& picture = stage.find("picture")->as_array();
        const auto& pointer = stage.find("pointer")->as_array();
        const double w = picture[2].as_double(), h = picture[3].as_double();
        return std::abs(pointer[0].as_double() / w - x0 / 1920) <= 0.015 &&
               std::abs(pointer[1].as_double() / h - y0 / 1080) <= 0.015;
    };
    ASSERT_TRUE(eventually(pointer_where_it_was, 120s))
        << "the editor never showed the take with its pointer where it was: " << base::json::to_compact(stage);
    EXPECT_TRUE(pointer_where_it_was()) << "the pointer moved away: " << base::json::to_compact(stage);

    // From the window now: its Record button, then the same button as Stop. Nobody answers a
    // dialog.
    const std::string button = std::to_string(record.find("x")->as_uint()) + " " + std::to_string(record.find("y")->as_uint());
    ASSERT_TRUE(d.person.done("click " + button));
    ASSERT_TRUE(eventually([&] { return assistant.state() == "recording"; }, 120s)) << "the Record button started nothing";
    EXPECT_EQ(d.person.ask("tree").find("Share"), std::string::npos) << "the window's recording asked again";
    const double x2 = 700, y2 = 500;
    ASSERT_TRUE(d.person.done("pointer " + std::to_string(x2) + " " + std::to_string(y2)));
    ASSERT_TRUE(watch->wait_for(int32_t(x2), int32_t(y2)));
    ASSERT_TRUE(eventually([&] {
        for (const auto& entry : fs::directory_iterator(d.library()))
            if (entry.path().filename() != first && fs::exists(entry.path() / ".recording"))
                return has_sample(events_so_far(entry.path()), x2, y2);
        return false;
    }, 120s)) << "the recording never had the pointer's move";
    ASSERT_TRUE(d.person.done("click " + button));
    // The take is saved once its in-progress mark is gone and the window is idle.
    fs::path second;
    ASSERT_TRUE(eventually([&] {
        if (assistant.state() != "idle") return false;
        for (const auto& entry : fs::directory_iterator(d.library()))
            if (entry.path().filename() != first && fs::is_regular_file(entry.path() / "project.json") &&
                !fs::exists(entry.path() / ".recording"))
                second = entry.path();
        return !second.empty();
    }, 120s)) << "the Stop button stopped nothing";
    EXPECT_TRUE(fs::is_regular_file(second / "screen.mov"));
    EXPECT_TRUE(fs::is_regular_file(second / "project.json"));
    EXPECT_TRUE(has_sample(events_of(second), x2, y2));
}

// The person stops sharing the screen from the desktop during an assistant's recording: the
// recording ends there, its take is saved and opens in the editor, and the assistant is told
// who stopped it.
TEST(WaylandWindow, StoppingTheSharingFromTheDesktopEndsTheTakeWhichOpens) {
    WaylandDesktop d;
    ASSERT_TRUE(d.session.ready());
    ASSERT_TRUE(d.person.done("pointer 1100 600"));
    auto started = d.start({});
    ASSERT_TRUE(started) << started.error().message;
    d.window = std::move(*started);
    ASSERT_TRUE(eventually([&] { return WaylandDesktop::found(d.look("record", "sharing-window")); }, 120s));

    Assistant assistant(d);
    assistant.send("start_recording", R"({"countdown_secs":0,"max_duration_secs":120})");
    ASSERT_TRUE(d.person.done("answer share"));
    Value snapshot = assistant.answer();
    ASSERT_TRUE(snapshot.string_at("recording_id")) << base::json::to_compact(snapshot);
    const std::string id = *snapshot.string_at("recording_id");
    ASSERT_TRUE(d.person.done("stop-sharing"));

    // Nobody asks for a stop.
    Value last;
    ASSERT_TRUE(eventually([&] {
        Value status = assistant.call("recording_status");
        const Value* recording = status.find("last_recording");
        if (!status.string_at("state") || *status.string_at("state") != "idle" || !recording) return false;
        last = *recording;
        return true;
    }, 120s)) << "the recording went on after the screen was no longer shared";
    EXPECT_EQ(*last.string_at("recording_id"), id);
    ASSERT_TRUE(last.string_at("stopped_by")) << base::json::to_compact(last);
    EXPECT_EQ(*last.string_at("stopped_by"), "the person, who stopped sharing the screen");
    const fs::path take = d.library() / id;
    EXPECT_TRUE(fs::is_regular_file(take / "project.json"));
    EXPECT_FALSE(fs::exists(take / ".recording"));

    Value styled = assistant.call("set_style", R"({"take":")" + id + R"(","background_color":"#ff00ff"})");
    ASSERT_FALSE(styled.find("error")) << base::json::to_compact(styled);
    Value stage;
    EXPECT_TRUE(eventually([&] {
        stage = d.look("stage", "sharing-editor");
        return WaylandDesktop::found(stage) && stage.find("black_share")->as_double() < 0.01;
    }, 120s)) << "the take never showed in the editor: " << base::json::to_compact(stage);
}
