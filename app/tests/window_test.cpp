// The program started as a person or an assistant starts it: the real executable on an X
// display of the test's own (Xvfb), with homes, data and libraries of the test's own.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/shell/loopback.hpp"
#include "app/store/library.hpp"
#include "app/tests/program_desktop.hpp"
#include "base/file.hpp"
#include "base/json_value.hpp"
#include "base/process.hpp"
#include "base/tests/support/eventually.hpp"
#include "core/cursor.hpp"
#include "core/project.hpp"
#include "shellworks/library/store.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::testing::eventually;

namespace {

std::string read_line(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

using program_test::stop;

// The program's desktop, at the size these tests lay the window out in.
struct Desktop : program_test::Desktop {
    Desktop() : program_test::Desktop(1400, 900) {}
};

}  // namespace

TEST(Entry, OnlyTheExactArgumentMcpServesWithoutAWindow) {
    Desktop desktop;
    ASSERT_FALSE(desktop.display.empty());
    auto served = base::run({.program = VESPERLARK_BIN,
                             .arguments = {"mcp", "--verbose", "more"},
                             .input = R"({"id":1,"method":"ping"})" "\n",
                             .environment = desktop.environment()});
    ASSERT_TRUE(served);
    EXPECT_TRUE(served->status.success());
    EXPECT_EQ(served->output, R"({"id":1,"jsonrpc":"2.0","result":{}})" "\n");
    EXPECT_FALSE(fs::exists(desktop.data_folder())) << "the mcp mode touches no data folder";

    for (std::vector<std::string> args :
         std::vector<std::vector<std::string>>{{}, {"MCP"}, {"-mcp"}, {" mcp"}, {"mcp "}, {"x", "mcp"}}) {
        std::string what = ::testing::PrintToString(args);
        auto window = desktop.start(args);
        ASSERT_TRUE(window) << what;
        EXPECT_FALSE(desktop.window().empty()) << what;
        EXPECT_TRUE(vesperlark::shell::instance_lock_held(desktop.data_folder())) << what;
        EXPECT_TRUE(fs::exists(desktop.data_folder() / "instance.port")) << what;
        base::ExitStatus status = stop(*window);
        EXPECT_TRUE(status.success()) << what << " ended with " << status.code;
        EXPECT_FALSE(vesperlark::shell::instance_lock_held(desktop.data_folder())) << what;
        EXPECT_EQ(read_line(window->output_fd()), "") << what;
    }
}

TEST(Window, OpensAtItsSizeWithItsTitleIconAndTakesAndASecondStartBringsItBack) {
    Desktop desktop;
    ASSERT_FALSE(desktop.display.empty());
    fs::path take = desktop.root / "library" / "2025-03-07 14.05.09";
    fs::create_directories(take);
    { std::ofstream(take / "screen.mov"); }
    fs::resize_file(take / "screen.mov", 25'400'000);
    std::ofstream(take / "project.json") << R"({"duration": 3725.0, "width": 1920, "height": 1080, "zooms": []})";
    fs::create_directories(desktop.root / "library" / "Product tour");
    std::ofstream(desktop.root / "library" / "Product tour" / "screen.mov") << "x";

    auto first = desktop.start({});
    ASSERT_TRUE(first);
    std::string id = desktop.window();
    ASSERT_FALSE(id.empty());
    std::string geometry = desktop.x("xdotool", {"getwindowgeometry", id});
    EXPECT_NE(geometry.find("Geometry: 1280x820"), std::string::npos) << geometry;
    std::string icon = desktop.x("xprop", {"-id", id, "_NET_WM_ICON"});
    EXPECT_NE(icon.find("Icon (64 x 64)"), std::string::npos) << icon.substr(0, 80);
    // The window is there, named, before its root has mounted; it is mapped once shown.
    EXPECT_TRUE(eventually([&] { return desktop.map_state(id) == "IsViewable"; }));
    // The web view keeps its profile in the data folder.
    EXPECT_TRUE(eventually([&] { return fs::exists(desktop.data_folder() / "storage"); }));

    // What the window shows, once the page has painted.
    fs::path shots = fs::path(BUILD_DIR) / "screenshots";
    fs::create_directories(shots);
    fs::path shot = shots / "main-window.png";
    fs::remove(shot);
    // A blank display compresses to a few kilobytes; the painted page is far larger.
    EXPECT_TRUE(eventually([&] {
        std::error_code ec;
        return desktop.shoot(shot) && fs::file_size(shot, ec) > 10'000u;
    })) << "the page never painted";

    // Hidden from the display, it comes back when the program is started again.
    desktop.x("xdotool", {"windowunmap", id});
    ASSERT_TRUE(eventually([&] { return desktop.map_state(id) == "IsUnMapped"; }));
    auto started_at = std::chrono::steady_clock::now();
    auto second = base::run({.program = VESPERLARK_BIN, .environment = desktop.environment()});
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->status.success());
    EXPECT_LT(std::chrono::steady_clock::now() - started_at, 20s) << "the second start ends at once";
    EXPECT_TRUE(eventually([&] { return desktop.map_state(id) == "IsViewable"; }));
    EXPECT_EQ(desktop.x("xdotool", {"search", "--name", "^Vesperlark 0\\.1\\.64$"}), id + "\n") << "one window";

    EXPECT_TRUE(stop(*first).success());
    EXPECT_FALSE(vesperlark::shell::instance_lock_held(desktop.data_folder()));
}

TEST(Entry, WithoutADisplayTheWindowModeSaysWhyAndFails) {
    Desktop desktop;
    auto env = desktop.environment();
    for (auto& [name, value] : env)
        if (name == "DISPLAY") value = ":99999";  // no such display
    auto run = base::run({.program = VESPERLARK_BIN, .environment = env});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->status.code, 1);
    EXPECT_EQ(run->output, "");
    EXPECT_EQ(run->errors, "Vesperlark can't open its window without a display; with the single argument mcp it serves "
                           "assistants instead.\n");
}

TEST(Entry, BothModesReadTheServicesAtStartAndSayWhatIsWrongWithThem) {
    Desktop desktop;
    fs::path services = desktop.root / "config" / "quorvane" / "services.json";
    fs::create_directories(services.parent_path());
    ASSERT_TRUE(base::write_file(services, R"({"gateway_url": "https://gateway.test/"})"));
    auto env = desktop.environment();
    for (auto& [name, value] : env)
        if (name == "DISPLAY") value = ":99999";
    env.emplace_back("QUORVANE_DOWNLOAD_URL", "http://downloads.test");
    const std::string said =
        services.string() + ": gateway_url must be an HTTPS address without a trailing slash, such as "
        "https://example.com; it keeps its default.\n"
        "QUORVANE_DOWNLOAD_URL must be an HTTPS address without a trailing slash, such as https://example.com; it is "
        "ignored.\n";

    auto window = base::run({.program = VESPERLARK_BIN, .environment = env});
    ASSERT_TRUE(window);
    EXPECT_EQ(window->status.code, 1);
    EXPECT_EQ(window->errors, said + "Vesperlark can't open its window without a display; with the single argument "
                                     "mcp it serves assistants instead.\n");

    auto served = base::run({.program = VESPERLARK_BIN,
                             .arguments = {"mcp"},
                             .input = R"({"id":1,"method":"ping"})" "\n",
                             .environment = env});
    ASSERT_TRUE(served);
    EXPECT_TRUE(served->status.success());
    EXPECT_EQ(served->output, R"({"id":1,"jsonrpc":"2.0","result":{}})" "\n") << "standard output carries only answers";
    EXPECT_EQ(served->errors, said);
}

// ---- The library page in the real window: fields that stay with their items.

namespace {

namespace lib = shellworks::library;

lib::Item shared_item(const std::string& id, const std::string& title, const std::string& date) {
    lib::Item item = lib::new_item(id, "library", lib::MediaKind::Video, title, lib::MediaStatus::Recording);
    item.date = date;
    return item;
}

// The program on its own display with a shared library of two items, on its library page.
struct LibraryWindow : program_test::ProgramWindow {
    LibraryWindow() : ProgramWindow(1400, 900) {}

    fs::path shared() const { return root / "shared"; }
    lib::Item stored(const std::string& item) const {
        return lib::read_item_file(lib::item_file_path(shared(), item)).value_or(lib::Item{});
    }
    void write(const lib::Item& item) const { ASSERT_TRUE(lib::write_item_file(shared(), item).has_value()); }

    void start() {
        ASSERT_FALSE(display.empty());
        ASSERT_NO_FATAL_FAILURE(write(shared_item("alpha", "Alpha", "2025-06-02T10:00:00")));
        ASSERT_NO_FATAL_FAILURE(write(shared_item("bravo", "Bravo", "2025-06-01T10:00:00")));
        ASSERT_NO_FATAL_FAILURE(open());
        ASSERT_TRUE(eventually([&] { return map_state(id) == "IsViewable"; }));
        ASSERT_TRUE(shows(kRecordButton, kRecordRed)) << "the page never painted";
        click(kLibraryTab);
        ASSERT_TRUE(shows(status_bar(0), kRecordingRed)) << "the library page never showed its rows";
    }

    struct Point {
        int x, y;
    };
    struct Colour {
        int r, g, b;
    };
    // Places in the window of 1280×820: the Record button, the library tab and, for each row
    // from the top, its tags field and the status colour at the left of its status box.
    static constexpr Point kRecordButton{1200, 62};
    static constexpr Point kLibraryTab{103, 62};
    static Point tags_field(int row) { return {1150, 229 + row * 122}; }
    static Point status_bar(int row) { return {1061, 195 + row * 122}; }
    static constexpr Colour kRecordRed{220, 38, 38};
    static constexpr Colour kRecordingRed{229, 83, 75};
    static constexpr Colour kPolishingOrange{229, 160, 80};

    void click(Point p) const { ProgramWindow::click(p.x, p.y); }

    // Waits until the window shows `colour` at `p`.
    bool shows(Point p, Colour colour) const {
        fs::path shot = shots / "library-now.png";
        return eventually([&] { return shoot(shot) && colour_at(shot, p.x, p.y, colour.r, colour.g, colour.b); });
    }
};

}  // namespace

// Tags typed into a row stay with its item when an item written by another program comes in
// above it: Enter saves them to the item the row was showing.
TEST(LibraryWindow, TagsTypedIntoARowAreSavedToItsItemAfterTheRowsMove) {
    LibraryWindow w;
    ASSERT_NO_FATAL_FAILURE(w.start());
    w.click(LibraryWindow::tags_field(1));  // Bravo's
    w.type("urgent");
    ASSERT_NO_FATAL_FAILURE(w.write(shared_item("charlie", "Charlie", "2025-06-03T10:00:00")));
    ASSERT_TRUE(w.shows(LibraryWindow::status_bar(2), LibraryWindow::kRecordingRed)) << "the new item never showed";
    ASSERT_TRUE(w.shoot(w.shots / "library-typed.png"));
    w.key("Return");
    ASSERT_TRUE(eventually([&] {
        for (const char* item : {"alpha", "bravo", "charlie"})
            if (!w.stored(item).tags.empty()) return true;
        return false;
    })) << "Enter saved no tags";
    EXPECT_EQ(w.stored("bravo").tags, std::vector<std::string>{"urgent"});
    EXPECT_TRUE(w.stored("alpha").tags.empty());
    EXPECT_TRUE(w.stored("charlie").tags.empty());
}

// A status chosen in one row moves that row to the top (it is dated today); the row that took
// its place shows its own item's status, so a step down from it starts at what is stored.
TEST(LibraryWindow, AStatusBoxShowsItsItemsStatusAfterAnotherRowMoves) {
    LibraryWindow w;
    ASSERT_NO_FATAL_FAILURE(w.start());
    // From Bravo's tags field back to its status box, one step down: Recording to Polishing.
    w.click(LibraryWindow::tags_field(1));
    w.key("shift+Tab");
    w.key("Down");
    ASSERT_TRUE(eventually([&] { return w.stored("bravo").status == lib::MediaStatus::Polishing; }))
        << "the status box changed nothing";
    ASSERT_TRUE(w.shows(LibraryWindow::status_bar(0), LibraryWindow::kPolishingOrange)) << "Bravo never moved up";
    ASSERT_TRUE(w.shoot(w.shots / "library-moved.png"));
    // Alpha is now the second row.
    w.click(LibraryWindow::tags_field(1));
    w.key("shift+Tab");
    w.key("Down");
    ASSERT_TRUE(eventually([&] { return w.stored("alpha").status != lib::MediaStatus::Recording || w.stored("alpha").manual; }))
        << "Alpha's status box changed nothing";
    EXPECT_EQ(w.stored("alpha").status, lib::MediaStatus::Polishing) << "the step down started from another status than Alpha's";
    EXPECT_EQ(w.stored("bravo").status, lib::MediaStatus::Polishing);
}

// ---- The display going away while a take records

namespace {

// Frames ffmpeg can decode from the recording as it is on disk, and its length.
struct Decodable {
    size_t frames = 0;
    double seconds = 0;
};
Decodable decodable(const fs::path& movie) {
    auto counted = base::run({.program = "ffprobe",
                              .arguments = {"-v", "error", "-select_streams", "v", "-count_frames", "-show_entries",
                                            "stream=nb_read_frames:format=duration", "-of", "default=nw=1",
                                            movie.string()}});
    Decodable d;
    if (!counted || !counted->status.success()) return d;
    for (std::string_view rest = counted->output; !rest.empty();) {
        const std::string_view line = rest.substr(0, rest.find('\n'));
        rest.remove_prefix(std::min(rest.size(), line.size() + 1));
        if (line.starts_with("nb_read_frames=")) d.frames = size_t(std::atoll(std::string(line.substr(15)).c_str()));
        if (line.starts_with("duration=")) d.seconds = std::atof(std::string(line.substr(9)).c_str());
    }
    return d;
}

}  // namespace

// The X server ends while a take records from the Record button. The toolkit alone would end
// the program at once; instead the take is finished as a stop finishes it before the program
// ends: the whole recording, its project of the recording's length, the pointer, no mark of a
// recording in progress, so the next listing opens it as it is, with nothing to recover. A
// session bus that ends with the X server makes the bus library raise SIGTERM, which may come
// before the toolkit sees the display go: the program ended by SIGTERM finishes the take too.
TEST(Window, TheDisplayGoingAwayMidRecordingFinishesTheTake) {
    enum class End { DisplayKilled, Terminated };
    for (End end : {End::DisplayKilled, End::Terminated}) {
        SCOPED_TRACE(end == End::DisplayKilled ? "the X server killed" : "SIGTERM");
        LibraryWindow w;
        ASSERT_NO_FATAL_FAILURE(w.open());
        ASSERT_TRUE(eventually([&] { return w.map_state(w.id) == "IsViewable"; }));
        ASSERT_TRUE(w.shows(LibraryWindow::kRecordButton, LibraryWindow::kRecordRed)) << "the page never painted";
        w.click(LibraryWindow::kRecordButton);

        // The state: some of the recording is on disk, playable.
        const fs::path library = w.root / "library";
        fs::path take;
        Decodable before;
        ASSERT_TRUE(eventually([&] {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(library, ec))
                if (entry.is_directory()) take = entry.path();
            if (take.empty() || !fs::exists(take / "screen.mov")) return false;
            before = decodable(take / "screen.mov");
            return before.frames >= 30;
        })) << "the recording never reached the disk: "
             << (take.empty() ? std::string("no take folder")
                              : take.filename().string() + " has " + std::to_string(before.frames) + " frames");

        if (end == End::DisplayKilled) {
            w.xvfb->kill(SIGKILL);
            (void)w.xvfb->wait();
            w.xvfb.reset();
        } else {
            w.program->kill(SIGTERM);
        }
        auto ended = w.program->wait();
        w.program.reset();
        ASSERT_TRUE(ended);
        EXPECT_TRUE(ended->exited) << "killed by signal " << ended->code;

        const Decodable after = decodable(take / "screen.mov");
        EXPECT_GE(after.frames, before.frames);
        EXPECT_FALSE(fs::exists(take / ".recording"));
        auto events = base::read_file(take / "events.json");
        ASSERT_TRUE(events);
        EXPECT_TRUE(vesperlark::core::parse_events(*events).has_value());
        auto project = vesperlark::core::Project::load(take / "project.json");
        ASSERT_TRUE(project) << project.error().message;
        EXPECT_NEAR(project->duration, after.seconds, 1.0);

        ::setenv("VESPERLARK_LIBRARY", library.c_str(), 1);
        const std::vector<vesperlark::store::Take> takes = vesperlark::store::scan_takes();
        ::unsetenv("VESPERLARK_LIBRARY");
        ASSERT_EQ(takes.size(), 1u);
        EXPECT_TRUE(takes[0].project.has_value());
        EXPECT_FALSE(takes[0].recovered) << "the take was left for the next start to recover";
    }
}

namespace {

// A real `vesperlark mcp` of the desktop, as an assistant runs it, spoken to line by line.
struct Assistant {
    base::Process server;

    static std::optional<Assistant> start(const Desktop& desktop) {
        auto started = base::Process::spawn({.program = VESPERLARK_BIN,
                                             .arguments = {"mcp"},
                                             .input = base::Stdio::Pipe,
                                             .output = base::Stdio::Pipe,
                                             .errors = base::Stdio::Null,
                                             .environment = desktop.environment(),
                                             .unset_environment = {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}});
        if (!started) return std::nullopt;
        return Assistant{std::move(*started)};
    }
    void call(int id, std::string_view tool, std::string_view arguments) const {
        const std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                                 R"(,"method":"tools/call","params":{"name":")" + std::string(tool) +
                                 R"(","arguments":)" + std::string(arguments) + "}}\n";
        (void)!::write(server.input_fd(), line.data(), line.size());
    }
    // The next answer: the tool's text and whether it is an error; none when the server's
    // output ended first.
    struct Answer {
        std::string text;
        bool error = false;
    };
    std::optional<Answer> answer() const {
        // Bounded, so that a server that never answers fails the test rather than hangs it.
        std::string line;
        const auto until = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{server.output_fd(), POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char c;
            if (::read(server.output_fd(), &c, 1) != 1 || c == '\n') break;
            line += c;
        }
        auto message = base::json::parse(line);
        if (!message) return std::nullopt;
        const base::json::Value* result = message->find("result");
        if (!result) return std::nullopt;
        Answer a;
        if (const base::json::Value* is_error = result->find("isError")) a.error = is_error->is_bool() && is_error->as_bool();
        if (const base::json::Value* content = result->find("content"); content && content->is_array() &&
                                                                       !content->as_array().empty())
            if (const std::string* text = content->as_array().front().string_at("text")) a.text = *text;
        return a;
    }
};

// The local TCP connections to `port` that hold bytes their server hasn't read yet.
bool unread_request_at(uint16_t port) {
    auto table = base::read_file("/proc/net/tcp");
    if (!table) return false;
    char local[16];
    std::snprintf(local, sizeof local, ":%04X", unsigned(port));
    for (std::string_view rest = *table; !rest.empty();) {
        const std::string_view line = rest.substr(0, rest.find('\n'));
        rest.remove_prefix(std::min(rest.size(), line.size() + 1));
        // "sl local rem st tx:rx …": ESTABLISHED is 01; the local address is the server's end.
        std::vector<std::string_view> fields;
        for (std::string_view f = line; !f.empty();) {
            f.remove_prefix(std::min(f.size(), f.find_first_not_of(' ')));
            if (f.empty()) break;
            fields.push_back(f.substr(0, f.find(' ')));
            f.remove_prefix(std::min(f.size(), fields.back().size()));
        }
        if (fields.size() < 5 || !fields[1].ends_with(local) || fields[3] != "01") continue;
        const std::string_view queues = fields[4];
        if (std::strtoul(std::string(queues.substr(queues.find(':') + 1)).c_str(), nullptr, 16) > 0) return true;
    }
    return false;
}

}  // namespace

// An assistant's stop_recording is on its way to the window, through a real `vesperlark mcp`,
// when the X server ends. The window still answers it before it ends, as a stop is answered
// (or with the failure that ended the take), and the take is saved. The window is held
// stopped while the request reaches its socket and the X server goes, so that the request
// waits on the window as the display goes.
TEST(Window, AStopOnItsWayWhenTheDisplayGoesIsAnswered) {
    Desktop desktop;
    ASSERT_FALSE(desktop.display.empty());
    auto started = desktop.start({});
    ASSERT_TRUE(started);
    base::Process window = std::move(*started);
    ASSERT_FALSE(desktop.window().empty());
    auto assistant = Assistant::start(desktop);
    ASSERT_TRUE(assistant);

    assistant->call(1, "start_recording", R"({"countdown_secs":0,"microphone":false})");
    const auto first = assistant->answer();
    ASSERT_TRUE(first);
    ASSERT_FALSE(first->error) << first->text;
    auto snapshot = base::json::parse(first->text);
    ASSERT_TRUE(snapshot) << first->text;
    const std::string* id = snapshot->string_at("recording_id");
    ASSERT_TRUE(id) << first->text;
    const fs::path take = desktop.library() / *id;
    ASSERT_TRUE(eventually([&] { return fs::exists(take / "screen.mov") && decodable(take / "screen.mov").frames >= 30; }))
        << "the recording never reached the disk";
    const auto port = vesperlark::shell::read_port_file(desktop.data_folder());
    ASSERT_TRUE(port);

    // The state: the stop is in the window's socket, unread, and the display is gone.
    window.kill(SIGSTOP);
    assistant->call(2, "stop_recording", "{}");
    const bool waiting = eventually([&] { return unread_request_at(*port); });
    desktop.xvfb->kill(SIGKILL);
    (void)desktop.xvfb->wait();
    desktop.xvfb.reset();
    window.kill(SIGCONT);
    ASSERT_TRUE(waiting) << "the stop never reached the window";

    const auto stopped = assistant->answer();
    ASSERT_TRUE(stopped) << "the stop got no answer";
    if (stopped->error) {
        EXPECT_EQ(stopped->text, "The connection to the X display was lost");
    } else {
        auto outcome = base::json::parse(stopped->text);
        ASSERT_TRUE(outcome) << stopped->text;
        EXPECT_EQ(outcome->string_at("recording_id") ? *outcome->string_at("recording_id") : "", *id) << stopped->text;
    }
    auto ended = window.wait();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->exited) << "killed by signal " << ended->code;
    assistant->server.close_input();
    (void)assistant->server.wait();

    EXPECT_FALSE(fs::exists(take / ".recording"));
    auto project = vesperlark::core::Project::load(take / "project.json");
    ASSERT_TRUE(project) << project.error().message;
    EXPECT_NEAR(project->duration, decodable(take / "screen.mov").seconds, 1.0);
}

// ---- Quitting while the takes are being shared

namespace {

// The shared library's item files of takes, each read whole; a file that doesn't read as an
// item counts in `broken`.
struct SharedItems {
    size_t takes = 0;
    std::vector<std::string> broken;
};
SharedItems shared_items(const fs::path& shared) {
    SharedItems found;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(shared, ec)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
        auto item = lib::read_item_file(entry.path());
        if (!item) found.broken.push_back(entry.path().filename().string());
        else if (item->app == "vesperlark") ++found.takes;
    }
    return found;
}

}  // namespace

// At start the window shares every take of the library with the shared library, on a pool
// thread. SIGTERM while that is under way: the program waits for it before it ends, so it
// neither crashes in its exit (the pool's job using what the exit destroys) nor leaves the
// sharing half done: every take is an item, every item file whole.
TEST(WindowQuit, ATermWhileTheTakesAreSharedEndsCleanlyWithEveryTakeShared) {
    constexpr size_t kTakes = 400;
    for (int round = 0; round < 3; ++round) {
        Desktop desktop;
        ASSERT_FALSE(desktop.display.empty());
        for (size_t i = 0; i < kTakes; ++i) {
            fs::path take = desktop.root / "library" / ("Take " + std::to_string(1000 + i));
            fs::create_directories(take);
            std::ofstream(take / "screen.mov") << "x";
        }
        auto program = desktop.start({});
        ASSERT_TRUE(program);
        // The state: some takes shared, not all.
        size_t seen = 0;
        ASSERT_TRUE(eventually([&] { return (seen = shared_items(desktop.root / "shared").takes) > 0; }))
            << "round " << round << ": no take was ever shared";
        base::ExitStatus status = stop(*program);
        EXPECT_TRUE(status.exited && status.code == 0)
            << "round " << round << ": ended " << (status.exited ? "with " : "by signal ") << status.code
            << " after " << seen << " takes were shared";
        SharedItems after = shared_items(desktop.root / "shared");
        EXPECT_EQ(after.broken, std::vector<std::string>{}) << "round " << round;
        EXPECT_EQ(after.takes, kTakes) << "round " << round << ": the sharing was cut off";
        if (seen == kTakes) std::printf("round %d: all takes were shared before the signal\n", round);
    }
}
