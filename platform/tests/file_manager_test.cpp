// Showing and opening files through a real session bus (a private dbus-daemon of the test's
// own) and the real GIO client. The file manager on that bus, and xdg-open and gio, are small
// stand-ins that record what they were asked.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/file.hpp"
#include "base/json_value.hpp"
#include "base/process.hpp"
#include "platform/file_manager.hpp"

namespace fs = std::filesystem;

namespace {

const std::string kStandIn = std::string(TEST_DATA_DIR) + "/file_manager_stand_in.py";

// Fixture that gives each test its own temporary folder for records, service files and fake
// programs. PATH and the bus address belong to the whole process, so both are saved before a test
// changes them and put back afterwards. An ASSERT that fails in a helper leaves only that helper,
// while the test itself runs on.
class FileManager : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer of
        // our own.
        std::string pattern = (fs::temp_directory_path() / "vl-file-manager-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        fs::create_directories(dir / "bin");
        fs::create_directories(dir / "services");
        const char* path = std::getenv("PATH");
        saved_path = path ? path : "";
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (bus) saved_bus = bus;
        ::setenv("HANDLER_RECORD", (dir / "handler").c_str(), 1);
    }

    void TearDown() override {
        // The file manager goes before the bus it is connected to. The pid check passes over a
        // process that a test never started.
        for (base::Process* p : {&file_manager, &bus_daemon}) {
            if (p->pid() > 0) {
                p->kill(SIGTERM);
                (void)p->wait();
            }
        }
        ::setenv("PATH", saved_path.c_str(), 1);
        if (saved_bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus->c_str(), 1);
        else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // With an error code, remove_all reports trouble instead of throwing out of the teardown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // A session bus of the test's own, which may start only the services of our folder.
    void start_bus() {
        std::string config =
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:dir=" + dir.string() + "</listen>"
            "<auth>EXTERNAL</auth><servicedir>" + (dir / "services").string() + "</servicedir>"
            "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        ASSERT_TRUE(base::write_file(dir / "bus.conf", config));
        // --nofork keeps the daemon as our direct child, so the pid held here is the one TearDown
        // stops. --print-address=1 sends the address to standard output, which is read below.
        auto daemon = base::Process::spawn({.program = "dbus-daemon",
                                            .arguments = {"--config-file=" + (dir / "bus.conf").string(), "--nofork",
                                                          "--print-address=1"},
                                            .errors = base::Stdio::Inherit});
        ASSERT_TRUE(daemon) << daemon.error().message;
        bus_daemon = std::move(*daemon);
        std::string address;
        // Reading blocks until the daemon has printed its address, so no polling is needed. It
        // goes byte by byte up to the newline because the daemon keeps its output open, and
        // waiting for the end of file would hang. A daemon that dies early ends the loop with an
        // empty address.
        char c;
        while (::read(bus_daemon.output_fd(), &c, 1) == 1 && c != '\n') address += c;
        ASSERT_FALSE(address.empty());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }

    // The stand-in file manager, running and owning its name.
    void start_file_manager(std::string mode = "") {
        std::vector<std::string> arguments{kStandIn, (dir / "record").string(), (dir / "ready").string()};
        if (!mode.empty()) arguments.push_back(mode);
        auto p = base::Process::spawn({.program = "/usr/bin/python3",
                                       .arguments = arguments,
                                       .output = base::Stdio::Null,
                                       .errors = base::Stdio::Inherit});
        ASSERT_TRUE(p) << p.error().message;
        file_manager = std::move(*p);
        // Without this wait a test could send its request before the name has an owner, and would
        // see the fallback instead.
        ASSERT_TRUE(wait_for(dir / "ready", "ready\n").has_value());
    }

    // The bus starts the stand-in when the first message for its name arrives.
    void make_file_manager_startable() {
        ASSERT_TRUE(base::write_file(dir / "services" / "org.freedesktop.FileManager1.service",
                                     "[D-BUS Service]\nName=org.freedesktop.FileManager1\nExec=/usr/bin/python3 " +
                                         kStandIn + " " + (dir / "record").string() + " " +
                                         (dir / "ready").string() + "\n"));
    }

    // Installs a fake program that records its own name and then each argument on a line of its
    // own: "gio open /x/a.mp3" leaves the lines gio, open and /x/a.mp3. The text goes to a .tmp
    // file that is then renamed, so a reader never sees half a record. mv is called by its full
    // path because PATH may hold nothing but our bin folder.
    void handler(const std::string& name) {
        fs::path script = dir / "bin" / name;
        ASSERT_TRUE(base::write_file(script, "#!/bin/sh\n{ echo \"" + name +
                                                 "\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } "
                                                 "> \"$HANDLER_RECORD.tmp\" && /bin/mv \"$HANDLER_RECORD.tmp\" "
                                                 "\"$HANDLER_RECORD\"\n"));
        ::chmod(script.c_str(), 0755);
    }
    // Hides the system's real xdg-open and gio. Call it after start_bus(), which finds dbus-daemon
    // through PATH.
    void only_handlers_on_path() { ::setenv("PATH", (dir / "bin").c_str(), 1); }

    // The file's text once it is whole (ends with `end`), or none after a long while.
    static std::optional<std::string> wait_for(const fs::path& file, std::string_view end = "\n") {
        // 800 tries, 25 ms apart, make about 20 seconds. A file that exists but doesn't end as
        // expected counts as not yet written.
        for (int i = 0; i < 800; ++i) {
            if (auto text = base::read_file(file); text && text->ends_with(end)) return *text;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return std::nullopt;
    }

    fs::path dir;
    std::string saved_path;
    // Empty when the variable was not set at all, so that TearDown unsets it again rather than
    // leaving an empty address.
    std::optional<std::string> saved_bus;
    base::Process bus_daemon;
    base::Process file_manager;
};

// Escapes blanks only, which is enough for the file names used here. A name with other characters
// that a URI escapes would need more.
std::string uri_of(const fs::path& path) {
    std::string uri = "file://";
    for (char c : path.native()) {
        if (c == ' ') uri += "%20";
        else uri += c;
    }
    return uri;
}

}  // namespace

TEST_F(FileManager, TheRunningFileManagerIsAskedToShowTheFileSelected) {
    start_bus();
    start_file_manager();
    // Not expected to run: it is there so that a needless fallback would leave a record for the
    // last check to find.
    handler("xdg-open");
    only_handlers_on_path();
    fs::path file = dir / "a take with blanks.mp4";
    ASSERT_TRUE(base::write_file(file, "x"));

    ASSERT_TRUE(platform::show_in_file_manager(file));
    auto record = wait_for(dir / "record");
    ASSERT_TRUE(record);
    // wait_for returned only text ending in a newline, so there is a last character to cut off
    // before parsing.
    auto call = base::json::parse(record->substr(0, record->size() - 1));
    ASSERT_TRUE(call) << *record;
    EXPECT_EQ(*call->string_at("method"), "ShowItems");
    ASSERT_EQ(call->find("uris")->as_array().size(), 1u);
    EXPECT_EQ(call->find("uris")->as_array()[0].as_string(), uri_of(file));
    EXPECT_EQ(*call->string_at("startup_id"), "");
    // The folder was not opened besides.
    EXPECT_FALSE(fs::exists(dir / "handler"));
}

TEST_F(FileManager, AFileManagerTheBusCanStartIsStartedAndShowsTheFile) {
    // The service file is in place before the daemon starts and reads its folder. No handler is
    // installed, so only a file manager started by the bus can produce the record.
    make_file_manager_startable();
    start_bus();
    only_handlers_on_path();
    fs::path file = dir / "clip.gif";
    ASSERT_TRUE(base::write_file(file, "x"));

    ASSERT_TRUE(platform::show_in_file_manager(file));
    auto record = wait_for(dir / "record");
    ASSERT_TRUE(record);
    // The quotes around the URI keep a longer one that merely contains it from matching.
    EXPECT_NE(record->find("\"" + uri_of(file) + "\""), std::string::npos) << *record;
}

TEST_F(FileManager, AFileManagerThatRefusesLeavesTheFolderToTheDefaultHandler) {
    start_bus();
    start_file_manager("refuse");
    handler("xdg-open");
    only_handlers_on_path();
    fs::path file = dir / "screen.mov";
    ASSERT_TRUE(base::write_file(file, "x"));
    ASSERT_TRUE(platform::show_in_file_manager(file));
    // The handler gets the containing folder, not the file. The record checked next shows that the
    // file manager had been asked as well.
    EXPECT_EQ(wait_for(dir / "handler").value_or(""), "xdg-open\n" + dir.string() + "\n");
    EXPECT_TRUE(wait_for(dir / "record").has_value());
}

TEST_F(FileManager, WithoutAFileManagerTheFolderIsOpened) {
    struct Case {
        std::string name;
        bool bus;  // a bus without any file manager, else no bus to reach at all
    } cases[] = {{"bus without file manager", true}, {"no bus", false}};
    // The case with a bus has to come first: the first round narrows PATH to our bin folder, where
    // start_bus() would no longer find dbus-daemon.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bus) start_bus();
        else ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
        handler("xdg-open");
        only_handlers_on_path();
        // A record left by the round before would satisfy wait_for at once. Removing a file that
        // isn't there is no error.
        fs::remove(dir / "handler");
        // The blank in the folder's name would split it over two lines of the record if it were
        // not passed as one argument.
        fs::path file = dir / "sub folder" / "screen.mov";
        fs::create_directories(file.parent_path());
        ASSERT_TRUE(base::write_file(file, "x"));

        ASSERT_TRUE(platform::show_in_file_manager(file));
        EXPECT_EQ(wait_for(dir / "handler").value_or(""), "xdg-open\n" + (dir / "sub folder").string() + "\n");
        if (c.bus) {
            bus_daemon.kill(SIGTERM);
            (void)bus_daemon.wait();
        }
    }
}

TEST_F(FileManager, NothingToStartIsTheSystemsError) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
    // The bin folder is still empty, so neither xdg-open nor gio can be found, and the bus address
    // names a socket that nobody created. What is left to report is the system's error 2.
    only_handlers_on_path();
    fs::path file = dir / "screen.mov";
    ASSERT_TRUE(base::write_file(file, "x"));
    auto shown = platform::show_in_file_manager(file);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().message, "No such file or directory (os error 2)");
    auto opened = platform::open_with_default_app(file);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, "No such file or directory (os error 2)");
}

TEST_F(FileManager, OpeningHandsTheAbsolutePathToTheDefaultHandlerAsOneArgument) {
    // The first case installs both programs to show that xdg-open is preferred. Its name holds
    // $(id), which a shell would replace with a command's output, so finding it unchanged in the
    // record shows that no shell read the path. The test creates none of the given files, as the
    // handler only writes down what it was told.
    struct Case {
        std::string name;
        std::vector<std::string> handlers;
        fs::path given;
        std::string record;
    } cases[] = {
        {"xdg-open", {"xdg-open", "gio"}, dir / "my clip $(id).mp4", "xdg-open\n" + (dir / "my clip $(id).mp4").string() + "\n"},
        {"gio without xdg-open", {"gio"}, dir / "song.mp3", "gio\nopen\n" + (dir / "song.mp3").string() + "\n"},
        // A relative name that looks like an option reaches the handler as an absolute path.
        {"relative", {"xdg-open"}, "--help", "xdg-open\n" + (fs::current_path() / "--help").string() + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from an empty folder keeps the xdg-open of the first case from answering in the
        // second, which needs it absent.
        fs::remove_all(dir / "bin");
        fs::create_directories(dir / "bin");
        fs::remove(dir / "handler");
        for (const std::string& h : c.handlers) handler(h);
        only_handlers_on_path();
        ASSERT_TRUE(platform::open_with_default_app(c.given));
        EXPECT_EQ(wait_for(dir / "handler").value_or(""), c.record);
    }
}
