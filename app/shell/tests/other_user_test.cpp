// Another user of the same computer against a running window: a throwaway user made with
// useradd, which needs root (the tests skip, saying so, elsewhere).

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "app/shell/control_client.hpp"
#include "app/shell/tests/test_support.hpp"
#include "base/file.hpp"
#include "shellworks/media_server.hpp"

namespace vesperlark::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_output_line;
using testing::TempHome;

// A user of its own for one test, removed with it.
class ThrowawayUser {
public:
    // A constructor can't hand back a failure, so each early return leaves its reason in why_not_,
    // and ready() is nothing more than that text being empty. Tests must look at ready() before
    // using uid() or gid(): both stay 0, which are root's own ids, until the lookup at the end
    // succeeds.
    ThrowawayUser() {
        if (::geteuid() != 0) {
            why_not_ = "making a throwaway user with useradd needs root";
            return;
        }
        // The process id keeps test programs that run side by side apart. Within one process the
        // name is the same for each object, so one user has to be removed before the next is made.
        name_ = "vlprobe" + std::to_string(::getpid());
        // useradd refuses while another one holds the password files' lock (status 10): wait
        // for that to pass, and only for that.
        for (int attempt = 0;; ++attempt) {
            auto made = base::run({.program = "useradd",
                                   .arguments = {"--system", "--no-create-home", "--user-group", "--shell",
                                                 "/usr/sbin/nologin", name_}});
            if (!made) {
                why_not_ = "useradd can't be started: " + made.error().message;
                return;
            }
            if (made->status.success()) break;
            // Attempts count from 0, so a lock that stays held gives 101 calls with 100 pauses of
            // 100 ms between them, about ten seconds, before this gives up.
            if (made->status.code != 10 || attempt == 100) {
                why_not_ = "useradd failed: " + made->errors;
                return;
            }
            std::this_thread::sleep_for(100ms);
        }
        // Set before the lookup: the account exists from here on, and the destructor must remove
        // it even when getpwnam finds nothing.
        made_ = true;
        passwd* entry = ::getpwnam(name_.c_str());
        if (!entry) {
            why_not_ = "the new user " + name_ + " can't be looked up";
            return;
        }
        // getpwnam returns a pointer into storage that a later lookup may overwrite, so the ids
        // are copied out at once.
        uid_ = entry->pw_uid;
        gid_ = entry->pw_gid;
    }
    // Removes the account only if useradd made it. As above, status 10 is the one result worth
    // another try; success, another failure or a userdel that can't be started ends the loop
    // quietly.
    ~ThrowawayUser() {
        if (!made_) return;
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto removed = base::run({.program = "userdel", .arguments = {name_}});
            if (!removed || removed->status.success() || removed->status.code != 10) break;
            std::this_thread::sleep_for(100ms);
        }
    }
    bool ready() const { return why_not_.empty(); }
    const std::string& why_not() const { return why_not_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

private:
    std::string name_;
    std::string why_not_;
    bool made_ = false;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

uint16_t port_of_url(std::string_view url) {
    auto colon = url.rfind(':');
    return static_cast<uint16_t>(std::stoi(std::string(url.substr(colon + 1))));
}

// Both fields stay empty when curl can't be started, so a comparison with the expected status line
// fails instead of crashing.
struct CurlReply {
    std::string status;
    std::string body;
};

// A ranged GET through curl, as the web view asks the preview's recording.
CurlReply curl_range(const std::string& url, std::string_view range) {
    // -i puts the status line and headers in front of the body in the output, which the parsing
    // below relies on. --max-time keeps a server that never answers from hanging the test.
    auto run = base::run({.program = "curl",
                          .arguments = {"-sS", "-i", "--max-time", "20", "-H", "Range: " + std::string(range), url}});
    CurlReply reply;
    if (!run) return reply;
    const std::string& out = run->output;
    reply.status = out.substr(0, out.find("\r\n"));
    // The body starts four characters past the start of the blank line that ends the headers.
    // Output without that blank line leaves the body empty.
    if (auto end = out.find("\r\n\r\n"); end != std::string::npos) reply.body = out.substr(end + 4);
    return reply;
}

TEST(AnotherUser, ItsFloodLeavesThisUsersAssistantAndPreviewWorking) {
    // Declared before the window and the flood, so it is destroyed after them: userdel refuses a
    // user who still has running processes.
    ThrowawayUser other;
    if (!other.ready()) GTEST_SKIP() << other.why_not();

    TempHome home;
    base::Process window = testing::start_helper(home, {{"SHELL_HELPER_LIFETIME_SECS", "300"}});
    // Waiting for this line first matters, as the port file can be counted on only once the window
    // is guarding.
    ASSERT_EQ(read_output_line(window.output_fd()), "Guarded");
    auto control_port = read_port_file(home.data);
    ASSERT_TRUE(control_port);

    std::string bytes(1 << 20, '\0');
    // Steps of 7 pass through all 256 byte values before repeating, so a range cut at a slightly
    // wrong offset shows: byte 1000 is 7000 mod 256 = 88, byte 1001 is 95.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    fs::path recording = home.root / "screen.mov";
    ASSERT_TRUE(base::write_file(recording, bytes));
    auto url = shellworks::media_server_url(recording);
    ASSERT_TRUE(url);

    // Far more connections than either server keeps open, each reopened as soon as it closes.
    constexpr int per_port = 200;
    auto flood = base::Process::spawn({.program = FLOOD_HELPER,
                                       .arguments = {std::to_string(other.uid()), std::to_string(other.gid()),
                                                     std::to_string(per_port), std::to_string(*control_port),
                                                     std::to_string(port_of_url(*url))},
                                       .input = base::Stdio::Pipe,
                                       .output = base::Stdio::Pipe,
                                       .errors = base::Stdio::Inherit});
    ASSERT_TRUE(flood);
    ASSERT_EQ(read_output_line(flood->output_fd(), 60s), "flooding");
    // Both servers have turned away every connection of the first round and the flood goes on.
    std::regex closed_line(R"(closed (\d+))");
    size_t closed = 0;
    // The number in each line is taken as a running total, so it replaces closed and isn't added
    // to it. The goal is 4 * 200 = 800, twice the 400 connections asked for over the two ports.
    while (closed < 4 * per_port) {
        auto line = read_output_line(flood->output_fd(), 120s);
        ASSERT_TRUE(line) << "the servers stopped closing the other user's connections";
        std::smatch m;
        ASSERT_TRUE(std::regex_match(*line, m, closed_line)) << *line;
        closed = std::stoul(m[1]);
    }

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // The program path doesn't exist, so an answer can come only from the window that is
        // already running.
        auto status = ask_window_at({.data_folder = home.data, .program = "/nonexistent/window"}, "status",
                                    base::json::Value::object(), "MCP", 5s);
        EXPECT_TRUE(status.has_value()) << status.error();
        // Both ends of an HTTP range are included, so 1000-1999 is 1000 bytes, the same as
        // substr(1000, 1000).
        CurlReply preview = curl_range(*url, "bytes=1000-1999");
        EXPECT_EQ(preview.status, "HTTP/1.1 206 Partial Content");
        EXPECT_EQ(preview.body, bytes.substr(1000, 1000));
    }
    // A second start still reaches the window through the flood.
    base::Process second = testing::start_helper(home);
    EXPECT_EQ(read_output_line(second.output_fd()), "ShownOther");
    EXPECT_EQ(read_output_line(window.output_fd()), "show");

    // The closed pipe is what tells the flood to end, so it has to come before wait().
    flood->close_input();
    auto ended = flood->wait();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->success());
    window.kill(SIGTERM);
}

TEST(AnotherUser, ADataFolderItMadeIsNotUsed) {
    ThrowawayUser other;
    if (!other.ready()) GTEST_SKIP() << other.why_not();

    TempHome home;
    // A shared folder (sticky, like /tmp) where the other user made the data folder first.
    fs::path shared = home.root / "shared";
    fs::create_directories(shared);
    // Set with chmod because the mode given to a new folder is cut down by the umask.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    // This must be the name the window gives its own folder under XDG_DATA_HOME; with another one
    // it would make a fresh folder and the refusal wouldn't be tested.
    fs::path data = shared / "Tidy Motion";
    fs::create_directories(data);
    ASSERT_EQ(::chown(data.c_str(), other.uid(), other.gid()), 0);
    // Open to everybody, so that a refusal can only come from who owns the folder, not from
    // missing rights.
    ASSERT_EQ(::chmod(data.c_str(), 0777), 0);

    const std::string sentence =
        "The data folder " + data.string() + " belongs to another user, so assistants can't reach Vesperlark through it.";
    auto window = base::Process::spawn({.program = INSTANCE_HELPER,
                                        .output = base::Stdio::Pipe,
                                        .errors = base::Stdio::Pipe,
                                        .environment = {{"XDG_DATA_HOME", shared.string()}}});
    ASSERT_TRUE(window);
    // The window still runs and ends normally; it just goes without the guard and leaves none of
    // its instance files in the folder.
    EXPECT_EQ(read_output_line(window->output_fd()), "Unguarded");
    EXPECT_EQ(read_output_line(window->errors_fd()), sentence);
    auto ended = window->wait();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->success());
    for (const char* name : {"instance.lock", "instance.port", "instance.token"}) EXPECT_FALSE(fs::exists(data / name)) << name;

    // The assistant's side refuses the folder too, at once, and starts nothing.
    auto asked = ask_window_at({.data_folder = data, .program = "/nonexistent/window"}, "status",
                               base::json::Value::object(), "MCP", 5s);
    // An ASSERT, since calling error() on an expected that holds a value is undefined.
    ASSERT_FALSE(asked.has_value());
    EXPECT_EQ(asked.error(), sentence);
}

}  // namespace
}  // namespace vesperlark::shell
