// The five recording tools against a stand-in window: a test program that takes the
// single-instance guard through the shell, serves the control channel and answers each queued
// request with an echo of what it carried.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <chrono>

#include "app/mcp/dispatch.hpp"
#include "app/shell/single_instance.hpp"
#include "appdata/settings_store.hpp"
#include "mcp_test_support.hpp"

namespace fs = std::filesystem;
using namespace mcp_test;
using namespace vesperlark;

namespace {

// One line of the stand-in's standard output.
std::string read_line(int fd) {
    // Bytes are taken one at a time so that nothing after the newline is consumed. Without a
    // newline the function gives back what has arrived once 30 seconds pass or the output closes,
    // so a caller has to compare the text to tell a whole line from a partial one.
    std::string line;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // A timeout (0) and a failed poll (negative) both go round again. The 100 ms slice is what
        // lets the loop look at its deadline while the helper is silent.
        if (::poll(&p, 1, 100) <= 0) continue;
        char c;
        // End of output stops the reading at once: a helper that dies before printing gives an
        // empty line straight away instead of after 30 seconds.
        if (::read(fd, &c, 1) <= 0) break;
        if (c == '\n') return line;
        line.push_back(c);
    }
    return line;
}

// Runs the helper program for as long as the object lives. The constructor returns only after the
// helper has printed its first line, so a test that finds "Guarded" there can make its calls at
// once, and the destructor ends the process. Declare it after the Library whose folder it uses:
// locals are destroyed in reverse order, so the helper is gone before that Library is.
class StandInWindow {
public:
    explicit StandInWindow(const Library& lib) {
        auto process = base::Process::spawn({.program = INSTANCE_HELPER,
                                             .output = base::Stdio::Pipe,
                                             .errors = base::Stdio::Inherit,
                                             .environment = {{"XDG_DATA_HOME", (lib.root() / "data").string()}}});
        // EXPECT and not ASSERT, because a fatal assertion returns from the function, which
        // GoogleTest can't do in a constructor. A failed start is caught by the test's own check
        // of outcome().
        EXPECT_TRUE(process) << process.error().message;
        if (process) process_ = std::move(*process);
        outcome_ = read_line(process_.output_fd());
    }
    ~StandInWindow() {
        // The wait after the signal reaps the helper, so it has ended before the next test starts
        // one of its own.
        process_.kill(SIGTERM);
        (void)process_.wait();
    }
    const std::string& outcome() const { return outcome_; }

private:
    base::Process process_;
    // The helper's first output line, without its newline. Tests go on only when it is "Guarded".
    std::string outcome_;
};

}  // namespace

// The wait is 120 plus the countdown, with the countdown capped at 10: 7 gives 127, and 25 gives
// 130. What isn't a non-negative integer counts as the default of 3, hence 123 for 2.5, -1, "5",
// 5e0 and arguments that aren't an object. The largest 64-bit value shows that the cap comes
// before the addition, since adding 120 to it first would wrap round to 119.
TEST(RecordingTools, TheWaitOfStartRecordingFollowsTheCountdown) {
    struct Case {
        std::string arguments;
        uint64_t wait;
    };
    const Case cases[] = {
        {R"({"countdown_secs":0})", 120}, {R"({"countdown_secs":7})", 127}, {R"({"countdown_secs":10})", 130},
        {R"({"countdown_secs":25})", 130}, {R"({"countdown_secs":18446744073709551615})", 130},
        {R"({"countdown_secs":2.5})", 123}, {R"({"countdown_secs":-1})", 123}, {R"({"countdown_secs":"5"})", 123},
        {R"({"countdown_secs":5e0})", 123}, {R"({})", 123}, {"null", 123}, {"[5]", 123},
    };
    for (const Case& c : cases) EXPECT_EQ(mcp::start_recording_wait(parse(c.arguments)), c.wait) << c.arguments;
}

// The echoes show each request as the window has it: " Demo " has lost its blanks, and a start
// without arguments carries a countdown of 3, a limit of 600, the microphone on and the display
// under the pointer. Unknown arguments, as in the second case, change nothing. Answers are
// compared as text, so key order counts too.
TEST(RecordingTools, RequestsGoToTheRunningWindowUnchanged) {
    Library lib;
    StandInWindow window(lib);
    ASSERT_EQ(window.outcome(), "Guarded");
    struct Case {
        std::string tool;
        std::string arguments;
        std::string answer;
    };
    const Case cases[] = {
        {"recording_status", "null", R"({"client":"MCP","op":"status","recording_allowed":true})"},
        {"recording_status", R"({"anything":1})", R"({"client":"MCP","op":"status","recording_allowed":true})"},
        {"list_sources", "null",
         R"({"displays":[],"microphones":[],"records_system_audio":false,"records_windows_and_regions":false,"windows":[]})"},
        {"start_recording", R"({"countdown_secs":5,"max_duration_secs":60,"name":" Demo ","source":{"kind":"display"}})",
         R"({"client":"MCP","countdown":5,"max_duration":60,"microphone":true,"microphone_device":null,"name":"Demo",)"
         R"("op":"start","source":{"display":"the one the pointer is on","kind":"display"},"system_audio":null})"},
        {"start_recording", "null",
         R"({"client":"MCP","countdown":3,"max_duration":600,"microphone":true,"microphone_device":null,"name":null,)"
         R"("op":"start","source":{"display":"the one the pointer is on","kind":"display"},"system_audio":null})"},
        // The window applies the bounds; a countdown above 10 s is refused there, never waited for.
        {"start_recording", R"({"countdown_secs":25})", "error: countdown_secs is at most 10"},
        {"start_recording", R"({"max_duration_secs":0})", "error: max_duration_secs is from 1 to 7200"},
        {"start_recording", R"({"name":"Taken"})", "error: there is already a take named Taken"},
        {"stop_recording", R"({"recording_id":"2026-01-02 10.11.12"})",
         R"({"client":"MCP","op":"stop","recording_id":"2026-01-02 10.11.12"})"},
        {"stop_recording", "{}", R"({"client":"MCP","op":"stop","recording_id":null})"},
        {"cancel_recording", "null", R"({"client":"MCP","op":"cancel","recording_id":null})"},
        {"cancel_recording", R"({"recording_id":"r1"})", R"({"client":"MCP","op":"cancel","recording_id":"r1"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(call(c.tool, c.arguments), c.answer) << c.tool << " " << c.arguments;
}

TEST(RecordingTools, TheWindowRefusesWhenRecordingForAnAssistantIsOff) {
    Library lib;
    core::Settings settings;
    settings.allow_mcp_recording = false;
    // Saved before the window starts, so the helper finds the setting already in place whenever it
    // reads it.
    appdata::save_settings(settings);
    StandInWindow window(lib);
    ASSERT_EQ(window.outcome(), "Guarded");
    const std::string off = "error: " + std::string(shell::recording_off_text);
    EXPECT_EQ(call("start_recording", "{}"), off);
    EXPECT_EQ(call("stop_recording", "{}"), off);
    EXPECT_EQ(call("cancel_recording", "{}"), off);
    EXPECT_EQ(call("list_sources", "{}"), off);
    // Status is the one tool still answered with recording off, and it reports the setting as
    // false.
    EXPECT_EQ(call("recording_status", "{}"), R"({"client":"MCP","op":"status","recording_allowed":false})");
}

TEST(RecordingTools, WithNoWindowTheProgramIsStartedAndGivenTwentySeconds) {
    Library lib;
    // The mcp process starts its own executable, whose window can neither open here (no
    // display) nor take the guard (its data folder can't be made under a file), so no window
    // ever answers.
    fs::path not_a_folder = lib.root() / "data-file";
    ASSERT_TRUE(base::write_file(not_a_folder, "x"));
    std::string input = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"recording_status"}})" "\n";
    auto run = base::run({.program = VESPERLARK_BIN,
                          .arguments = {"mcp"},
                          .input = input,
                          .environment = {{"XDG_DATA_HOME", not_a_folder.string()}, {"DISPLAY", ""}}});
    ASSERT_TRUE(run) << run.error().message;
    // The failure comes back as a tool result with isError set, not as a JSON-RPC error. The
    // comparison takes in the whole output, so anything else printed there fails the test as well.
    EXPECT_EQ(run->output,
              R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"Vesperlark didn't open. Ask the person to open )"
              R"(it, then try again.","type":"text"}],"isError":true}})" "\n");
}
