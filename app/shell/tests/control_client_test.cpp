/*
 * Tests the client side of the control channel: finding a running window through its lock, port
 * and token files, sending one request line, reading the answer, and starting a window when none
 * is there. Most tests let FakeWindow play the window on a thread, so that each answer and its
 * timing can be chosen. Others run the real server in this process or start a helper program as
 * the window. The exact error sentences are compared, so a change of wording in the client shows
 * up here.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>

#include <future>

#include "app/shell/control_client.hpp"
#include "app/shell/single_instance.hpp"
#include "app/shell/tests/test_support.hpp"
#include "appdata/settings_store.hpp"
#include "base/file.hpp"

namespace vesperlark::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::json::Value;
using testing::Listener;
using testing::TempHome;

// Only for literals known to be valid JSON: the parse result is dereferenced without a look.
Value parse(std::string_view text) { return *base::json::parse(text); }

// Instance files of a window that the test plays: its lock held, its port and token published.
struct FakeWindow {
    TempHome home;
    Listener listener;
    UniqueFd lock;
    std::string token = "00112233445566778899aabbccddeeff";

    // Without `hold` the lock file exists but nobody has it locked, which is the state an ended
    // window leaves behind.
    explicit FakeWindow(bool hold = true) {
        fs::create_directories(home.data);
        // A flock lock belongs to the open file description, so the client's own open of this file
        // conflicts with it even within one process. That is what lets the test be window and
        // client at once.
        lock = UniqueFd(::open((home.data / "instance.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        if (hold) {
            EXPECT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
        }
        EXPECT_TRUE(base::write_file(home.data / "instance.port", std::to_string(listener.port)));
        EXPECT_TRUE(base::write_file(home.data / "instance.token", token));
    }

    // Answers the next connection: reads its request line, writes `answer`, closes; with
    // `hold`, only once that is ready.
    std::thread answer_once(std::string answer, std::string* request = nullptr, std::shared_future<void> hold = {}) {
        // The thread uses this object and writes through `request`, so the caller must join it
        // before reading the request or letting the FakeWindow go.
        return std::thread([this, answer = std::move(answer), request, hold] {
            UniqueFd peer(::accept4(listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
            auto line = read_line(peer.get(), {.per_read = 5s});
            // A line that couldn't be read becomes a text no request equals, so the caller's
            // comparison fails visibly.
            if (request) *request = line.value_or("<none>");
            (void)send_all(peer.get(), answer);
            // The connection closes when `peer` goes out of scope. Waiting here keeps it open, so
            // the client meets silence and not the end of the stream.
            if (hold.valid()) hold.wait();
        });
    }

    WindowPlace place() const {
        // The program doesn't exist, so a client that overlooks the fake window gets an error and
        // can't start a real one.
        return {.data_folder = home.data, .program = fs::path("/nonexistent/vesperlark"), .open_wait = 1s};
    }
};

TEST(ControlClient, TheRequestLineIsCompactWithItsKeysInOrder) {
    // The keys are given out of order on purpose; they come out sorted, countdown_secs before name
    // before source.
    Value args = parse(R"({"name":"Demo","countdown_secs":5,"source":{"kind":"display"}})");
    EXPECT_EQ(request_line("start", args, "MCP", "abc"),
              R"({"args":{"countdown_secs":5,"name":"Demo","source":{"kind":"display"}},"client":"MCP",)"
              R"("op":"start","token":"abc"})"
              "\n");
    EXPECT_EQ(request_line("status", Value(), "", ""), R"({"args":null,"client":"","op":"status","token":""})" "\n");
}

TEST(ControlClient, APortFileIsTrustedOnlyWhileTheLockIsHeld) {
    FakeWindow window(false);  // files left behind, nobody holds the lock; the port now answers anyone
    EXPECT_FALSE(connect_to_window(window.home.data));
    EXPECT_FALSE(window.listener.has_pending_connection());  // the token was never sent there

    // A missing lock file must count the same as one that nobody holds.
    fs::remove(window.home.data / "instance.lock");
    EXPECT_FALSE(connect_to_window(window.home.data));
    EXPECT_FALSE(window.listener.has_pending_connection());

    // Held: the files count, read leniently.
    UniqueFd lock(::open((window.home.data / "instance.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
    ASSERT_TRUE(base::write_file(window.home.data / "instance.port", " +" + std::to_string(window.listener.port) + "\n"));
    ASSERT_TRUE(base::write_file(window.home.data / "instance.token", "  secret\n"));
    auto connection = connect_to_window(window.home.data);
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->token, "secret");
    // Nothing has accepted yet: the kernel completes the connection from the listener's backlog,
    // so it shows as pending.
    EXPECT_TRUE(window.listener.has_pending_connection());

    // In turn: hexadecimal, above 65535, empty, negative, and two numbers. The lock is still held
    // and the token is there, so only the port can be the reason for the refusal.
    for (std::string_view port : {"0x1f", "70000", "", "-1", "12 34"}) {
        ASSERT_TRUE(base::write_file(window.home.data / "instance.port", port));
        EXPECT_FALSE(connect_to_window(window.home.data)) << port;
    }
    // The port is made good again so that the missing token alone decides the last check.
    ASSERT_TRUE(base::write_file(window.home.data / "instance.port", std::to_string(window.listener.port)));
    fs::remove(window.home.data / "instance.token");
    EXPECT_FALSE(connect_to_window(window.home.data));
}

TEST(ControlClient, TheWindowsAnswerLineDecidesTheResult) {
    struct Case {
        std::string answer;
        WindowAnswer expected;
    };
    // The first line alone counts, "ok" wins over "error", and an "error" that isn't a string is
    // unreadable. The empty answer stands for a window that closes without a word.
    const Case cases[] = {
        {"{\"ok\":null}\n", Value()},
        {"{\"ok\":{\"recording\":true}}", parse(R"({"recording":true})")},  // the stream ends the line
        {"{\"ok\":1,\"error\":\"x\"}\n", Value(1)},
        {"{\"error\":\"no recording is running\"}\n", std::unexpected(std::string("no recording is running"))},
        {"{\"error\":5}\n", std::unexpected(std::string("Vesperlark's answer wasn't readable"))},
        {"{}\n", std::unexpected(std::string("Vesperlark's answer wasn't readable"))},
        {"[1]\n", std::unexpected(std::string("Vesperlark's answer wasn't readable"))},
        {"nonsense\n", std::unexpected(std::string("Vesperlark's answer wasn't readable"))},
        {"", std::unexpected(std::string("Vesperlark's answer wasn't readable"))},
        {"{\"ok\":\"\xff\"}\n", std::unexpected(std::string("Vesperlark didn't answer: stream did not contain valid UTF-8"))},
        {"{\"ok\":2}\n{\"ok\":3}\n", Value(2)},
    };
    FakeWindow window;
    Value args = parse(R"({"recording_id":"r1"})");
    for (const Case& c : cases) {
        std::string request;
        std::thread peer = window.answer_once(c.answer, &request);
        WindowAnswer got = ask_window_at(window.place(), "stop", args, "MCP", 5s);
        // Joining first makes the peer's write to `request` complete and visible before it is
        // compared.
        peer.join();
        EXPECT_EQ(got, c.expected) << c.answer;
        EXPECT_EQ(request, request_line("stop", args, "MCP", window.token));
    }
}

TEST(ControlClient, NoAnswerWithinTheTimeOutPlusTenSeconds) {
    EXPECT_EQ(WindowPlace{}.answer_margin, 10s);
    // A shorter margin, with a window that reads the request and says nothing until the client
    // has given up.
    FakeWindow window;
    // The promise must be fulfilled before the join below: the peer waits on it, and joining first
    // would hang the test.
    std::promise<void> given_up;
    std::thread peer = window.answer_once("", nullptr, given_up.get_future().share());
    WindowPlace place = window.place();
    place.answer_margin = 200ms;
    // With a time-out of 0 the margin alone is left, so the client gives up after about 200 ms.
    WindowAnswer got = ask_window_at(place, "status", Value(), "MCP", 0ms);
    given_up.set_value();
    peer.join();
    EXPECT_EQ(got, std::unexpected(std::string("Vesperlark didn't answer: Connection timed out (os error 110)")));
}

TEST(ControlClient, TalksToTheRealServer) {
    TempHome home;
    InstanceOutcome outcome = start_single_instance(home.data, testing::stand_in_check_take_name);
    ASSERT_TRUE(outcome.serves_control_channel());
    // The server only queues status, start, stop and cancel and waits for a reply, so something
    // must empty the queue. Sources and refused starts are answered by the server itself.
    testing::StandInDrainer drainer;
    WindowPlace place{.data_folder = home.data, .program = fs::path("/nonexistent/vesperlark")};

    EXPECT_EQ(ask_window_at(place, "status", Value(), "MCP", 5s),
              parse(R"({"client":"MCP","op":"status","recording_allowed":true})"));
    EXPECT_EQ(ask_window_at(place, "sources", Value(), "MCP", 5s),
              parse(R"({"displays":[],"microphones":[],"records_system_audio":false,)"
                    R"("records_windows_and_regions":false,"windows":[]})"));
    EXPECT_EQ(ask_window_at(place, "start", parse(R"({"countdown_secs":11})"), "MCP", 5s),
              std::unexpected(std::string("countdown_secs is at most 10")));
    // The server trims the recording id before it queues the request, so " r " arrives as "r".
    EXPECT_EQ(ask_window_at(place, "stop", parse(R"({"recording_id":" r "})"), "Codex", 5s),
              parse(R"({"client":"Codex","op":"stop","recording_id":"r"})"));
    core::Settings off;
    // The server loads the settings anew for each request, so the switch works without a restart.
    // It is looked at before the arguments are read.
    off.allow_mcp_recording = false;
    appdata::save_settings(off);
    EXPECT_EQ(ask_window_at(place, "start", Value::object(), "MCP", 5s),
              std::unexpected(std::string(recording_off_text)));
}

TEST(ControlClient, StartsADetachedWindowWhenNoneAnswers) {
    TempHome home;
    ::setenv("SHELL_HELPER_LIFETIME_SECS", "30", 1);
    WindowPlace place{.data_folder = home.data, .program = fs::path(INSTANCE_HELPER)};
    // No lock is held in the new home, so the client has to start the program, wait for its files
    // and then ask.
    WindowAnswer got = ask_window_at(place, "status", Value(), "MCP", 5s);
    EXPECT_EQ(got, parse(R"({"client":"MCP","op":"status","recording_allowed":true})"));

    // The helper writes down its own pid, session and open descriptors, which the test can't see
    // as reliably from outside.
    auto started = base::json::parse(base::read_file(home.data / "helper-start.json").value_or(""));
    ASSERT_TRUE(started);
    auto pid = static_cast<pid_t>(started->find("pid")->as_uint());
    // A session of its own, nothing of ours on its standard streams and no other descriptor.
    EXPECT_EQ(started->find("sid")->as_uint(), static_cast<uint64_t>(pid));
    // A process whose session id equals its pid leads that session; it must also differ from the
    // test's own, so that ending the caller's session doesn't take the window along.
    EXPECT_NE(static_cast<pid_t>(started->find("sid")->as_uint()), ::getsid(0));
    std::map<std::string, std::string> fds;
    // Targets under /proc/ are left out, such as the directory a process holds open while it lists
    // its own descriptors.
    for (const auto& [fd, target] : started->find("fds")->as_object())
        if (!target.as_string().starts_with("/proc/")) fds[fd] = target.as_string();
    std::map<std::string, std::string> expected = {{"0", "/dev/null"}, {"1", "/dev/null"}, {"2", "/dev/null"}};
    EXPECT_EQ(fds, expected);

    // It stays after the call, and later calls reach it without starting another.
    EXPECT_EQ(::kill(pid, 0), 0);
    // The program named here doesn't exist, so an answer can only come from the window already
    // running.
    EXPECT_EQ(ask_window_at({.data_folder = home.data, .program = fs::path("/nonexistent")}, "cancel", Value(), "MCP", 5s),
              parse(R"({"client":"MCP","op":"cancel","recording_id":null})"));
    ::kill(pid, SIGTERM);
}

TEST(ControlClient, AWindowThatNeverComesUpOrCantStart) {
    TempHome home;
    // /bin/true starts and ends at once without taking the lock, so the client waits out
    // open_wait, 1 s here, and then reports that nothing opened.
    WindowPlace never{.data_folder = home.data, .program = fs::path("/bin/true"), .open_wait = 1s};
    EXPECT_EQ(ask_window_at(never, "status", Value(), "MCP", 5s),
              std::unexpected(std::string("Vesperlark didn't open. Ask the person to open it, then try again.")));

    // A port file of an ended window, with nothing holding the lock, is as no window at all.
    fs::create_directories(home.data);
    ASSERT_TRUE(base::write_file(home.data / "instance.lock", ""));
    ASSERT_TRUE(base::write_file(home.data / "instance.port", "1"));
    ASSERT_TRUE(base::write_file(home.data / "instance.token", "00112233445566778899aabbccddeeff"));
    WindowPlace missing{.data_folder = home.data, .program = fs::path("/nonexistent/vesperlark")};
    // The error is about starting the program and not about connecting, which shows that the
    // leftover port was passed over.
    EXPECT_EQ(ask_window_at(missing, "status", Value(), "MCP", 5s),
              std::unexpected(std::string("can't open Vesperlark: No such file or directory (os error 2)")));
}

}  // namespace
}  // namespace vesperlark::shell
