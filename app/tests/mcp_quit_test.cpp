// An export through a real `vesperlark mcp` whose client stops wanting it while it runs: the
// client closes its input, cancels the request, or the server is told to quit (SIGTERM, SIGINT,
// SIGHUP). The export ends with its ffmpeg, its staged file goes, an earlier export of the same
// name stays as it was, and the take still opens.
#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <thread>

#include "app/store/library.hpp"
#include "app/tests/export_traces.hpp"
#include "base/process.hpp"
#include "base/tests/support/eventually.hpp"
#include "mcp_test_support.hpp"

namespace fs = std::filesystem;
using namespace mcp_test;
using program_test::processes_under;
using program_test::staged_export;
using namespace vesperlark;
using namespace std::chrono_literals;
using base::testing::eventually;

namespace {

// How the server ended, once it has: exited (code) or killed (signal).
struct Ending {
    bool exited = false;
    int code = -1;
};

std::optional<Ending> ending_of(pid_t pid) {
    std::optional<Ending> ending;
    eventually([&] {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) != pid) return false;
        ending = WIFEXITED(status) ? Ending{true, WEXITSTATUS(status)} : Ending{false, WTERMSIG(status)};
        return true;
    }, 120s);
    return ending;
}

// What the server wrote on its output, up to its end.
std::string drain(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) out.append(buf, size_t(n));
    return out;
}

void send(int fd, const std::string& line) {
    const std::string whole = line + "\n";
    ASSERT_EQ(::write(fd, whole.data(), whole.size()), ssize_t(whole.size()));
}

// The take "Long": long enough that its export is still running when a test acts.
void make_long_take(const Library& lib, fs::path& take) {
    take = lib.take("Long");
    fs::create_directories(take);
    make_recording(take / "screen.mov", 120);
    core::Project project = plain_project(120);
    project.width = 320;
    project.height = 240;
    ASSERT_TRUE(project.save(take / "project.json"));
}

// A `vesperlark mcp` exporting "Long" (request id 7), given back once ffmpeg writes the staged
// file, which `staged` then names; a server whose export never starts writing is killed and
// `staged` stays empty.
base::Process start_exporting_long(const Library& lib, std::optional<fs::path>& staged) {
    auto started = base::Process::spawn({.program = VESPERLARK_BIN,
                                         .arguments = {"mcp"},
                                         .input = base::Stdio::Pipe,
                                         .output = base::Stdio::Pipe,
                                         .errors = base::Stdio::Null});
    EXPECT_TRUE(started) << started.error().message;
    if (!started) return {};
    base::Process server = std::move(*started);
    send(server.input_fd(),
         R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"export","arguments":)"
         R"({"take":"Long","format":"mp4","name":"Long"}}})");
    if (!eventually([&] { return (staged = staged_export(lib.folder())).has_value(); }, 120s)) server.kill(SIGKILL);
    return server;
}

}  // namespace

TEST(McpQuit, AnExportTheClientNoLongerWantsEndsWithItsFfmpegAndLeavesNothing) {
    enum class Act { CloseInput, Cancel, Signal };
    struct Case {
        const char* what;
        Act act;
        int signal = 0;
    };
    const Case cases[] = {
        {"input closed", Act::CloseInput},
        {"request cancelled", Act::Cancel},
        {"SIGTERM", Act::Signal, SIGTERM},
        {"SIGINT", Act::Signal, SIGINT},
        {"SIGHUP", Act::Signal, SIGHUP},
    };
    Library lib;
    fs::path take;
    ASSERT_NO_FATAL_FAILURE(make_long_take(lib, take));
    // An earlier export of the same name, which a cancelled one must leave as it was.
    const fs::path earlier = lib.folder() / "Long.mp4";
    ASSERT_TRUE(base::write_file(earlier, "an earlier export"));
    const std::string project_before = read_bytes(take / "project.json");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The state: ffmpeg is writing the staged file.
        std::optional<fs::path> staged;
        base::Process server = start_exporting_long(lib, staged);
        ASSERT_TRUE(staged) << "the export never started writing";

        switch (c.act) {
            case Act::CloseInput: server.close_input(); break;
            case Act::Cancel:
                send(server.input_fd(), R"({"jsonrpc":"2.0","method":"notifications/cancelled",)"
                                        R"("params":{"requestId":7,"reason":"the person stopped it"}})");
                // The server lives on and answers the next request, but never the cancelled one.
                send(server.input_fd(), R"({"jsonrpc":"2.0","id":8,"method":"ping"})");
                server.close_input();
                break;
            case Act::Signal: server.kill(c.signal); break;
        }
        const std::string answers = drain(server.output_fd());
        const pid_t pid = server.pid();
        server.release();
        const std::optional<Ending> ended = ending_of(pid);
        ASSERT_TRUE(ended) << "the server never ended";
        if (c.act == Act::Signal) {
            // It ends as the signal asks, once the export has ended.
            EXPECT_FALSE(ended->exited);
            EXPECT_EQ(ended->code, c.signal);
        } else {
            EXPECT_TRUE(ended->exited);
            EXPECT_EQ(ended->code, 0);
        }
        EXPECT_EQ(answers, c.act == Act::Cancel ? std::string(R"({"id":8,"jsonrpc":"2.0","result":{}})" "\n") : "");

        // Already when the server has ended: no ffmpeg of the export, no staged file, the
        // earlier export and the take as they were.
        EXPECT_EQ(processes_under(lib.root()), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(*staged));
        EXPECT_EQ(staged_export(lib.folder()), std::nullopt);
        EXPECT_EQ(read_bytes(earlier), "an earlier export");
        EXPECT_EQ(read_bytes(take / "project.json"), project_before);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(lib.folder())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"Long", "Long.mp4"}));
        const std::string opened = call("get_take", R"({"take":"Long"})");
        EXPECT_FALSE(opened.starts_with("error")) << opened;
    }
}

// A request the client cancels while it still waits behind a running export is dropped: it
// never runs (its edit is not made) and is never answered, and the requests after it are
// served as usual.
TEST(McpQuit, ARequestCancelledWhileItWaitsIsNeverRunNorAnswered) {
    Library lib;
    fs::path take;
    ASSERT_NO_FATAL_FAILURE(make_long_take(lib, take));
    const std::string project_before = read_bytes(take / "project.json");

    // The state: the export runs, so what comes next waits behind it.
    std::optional<fs::path> staged;
    base::Process server = start_exporting_long(lib, staged);
    ASSERT_TRUE(staged) << "the export never started writing";

    send(server.input_fd(), R"({"jsonrpc":"2.0","id":"edit","method":"tools/call","params":{"name":"set_style",)"
                            R"("arguments":{"take":"Long","shadow":false,"padding":0.2}}})");
    send(server.input_fd(), R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"edit"}})");
    // The same id again after the cancel is a request of its own, and is served.
    send(server.input_fd(), R"({"jsonrpc":"2.0","id":"edit","method":"ping"})");
    send(server.input_fd(), R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7}})");
    send(server.input_fd(), R"({"jsonrpc":"2.0","id":9,"method":"ping"})");
    server.close_input();

    const std::string answers = drain(server.output_fd());
    const pid_t pid = server.pid();
    server.release();
    const std::optional<Ending> ended = ending_of(pid);
    ASSERT_TRUE(ended) << "the server never ended";
    EXPECT_TRUE(ended->exited && ended->code == 0);
    EXPECT_EQ(answers, R"({"id":"edit","jsonrpc":"2.0","result":{}})" "\n"
                       R"({"id":9,"jsonrpc":"2.0","result":{}})" "\n");
    EXPECT_EQ(read_bytes(take / "project.json"), project_before) << "the cancelled edit was made";
    EXPECT_EQ(staged_export(lib.folder()), std::nullopt);
}
