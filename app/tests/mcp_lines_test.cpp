// The `vesperlark mcp` process driven by raw lines on its standard input: what an SDK client
// never sends.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json_reader.hpp"
#include "base/json_value.hpp"
#include "base/process.hpp"

namespace json = base::json;

namespace {

// One finished run of the program. output is the raw text that lines is cut from, kept so that a
// wrong number of answers can be shown as it came.
struct Session {
    base::ExitStatus status;
    std::vector<std::string> lines;  // each answer, without its line feed
    std::string output;
    std::string errors;
};

// Hands over the whole input and returns when the process has ended, which it does at the end of
// its input. If it can't be run, the Session has no lines and the caller's comparison fails.
Session run_mcp(const std::string& input, std::vector<std::string> args = {"mcp"}) {
    auto run = base::run({.program = VESPERLARK_BIN, .arguments = std::move(args), .input = input});
    EXPECT_TRUE(run) << run.error().message;
    Session s;
    if (!run) return s;
    s.status = run->status;
    s.output = run->output;
    s.errors = run->errors;
    size_t start = 0;
    while (start < s.output.size()) {
        size_t nl = s.output.find('\n', start);
        if (nl == std::string::npos) {
            // Text after the last line feed is an answer cut short. ADD_FAILURE reports it without
            // leaving the function, so the complete lines before it still reach the caller.
            ADD_FAILURE() << "an answer without its line feed: " << s.output.substr(start, 200);
            break;
        }
        s.lines.push_back(s.output.substr(start, nl - start));
        start = nl + 1;
    }
    return s;
}

// Every object of the text has its keys in ascending byte order.
bool keys_ascending(json::Reader& r) {
    // Walks the text itself with the streaming reader, since the order in the text is what counts,
    // and calls itself for each value so that nested objects are checked too.
    switch (r.peek()) {
        case json::Kind::Object: {
            if (!r.begin_object("a map")) return false;
            std::string previous;
            bool first = true, done = false;
            std::string_view key;
            while (r.next_key(key, done) && !done) {
                // key is only a view and the recursion reads on with the same reader, so the name
                // is copied to be compared with the next one.
                std::string k(key);
                // Strictly ascending, so a key that comes twice is refused as well. The first key
                // has no forerunner, and the flag is needed for it: an empty key isn't less than
                // the empty previous and would be refused.
                if (!first && !(previous < k)) return false;
                previous = std::move(k);
                first = false;
                if (!keys_ascending(r)) return false;
            }
            // The loop also stops when the reader fails; ok() tells a finished object from a
            // broken one.
            return r.ok();
        }
        case json::Kind::Array: {
            if (!r.begin_array("a sequence")) return false;
            bool done = false;
            while (r.next_element(done) && !done)
                if (!keys_ascending(r)) return false;
            return r.ok();
        }
        default: return r.skip_value();
    }
}

void expect_well_formed(const Session& s) {
    for (const std::string& line : s.lines) {
        json::Reader r(line);
        // finish() makes sure that nothing follows the value on its line.
        EXPECT_TRUE(keys_ascending(r) && r.finish()) << line;
        // Compact: nothing between the tokens.
        auto parsed = json::parse(line);
        ASSERT_TRUE(parsed) << line;
        EXPECT_EQ(json::to_compact(*parsed), line);
    }
}

// The id is null because a line that can't be parsed has none to give back.
constexpr std::string_view kNotJson = R"({"error":{"code":-32700,"message":"not JSON"},"id":null,"jsonrpc":"2.0"})";

}  // namespace

TEST(McpLines, WhatTheSdkNeverSends) {
    // Six answers come back. The two requests without an id are notifications and get none, even
    // the tools/call, and blank lines are passed over. An id of null does count as an id. The
    // carriage return before a line feed is tolerated, a missing jsonrpc is too, and a call
    // without a tool's name fails as "no tool " with nothing after it.
    std::string input;
    input += R"({"jsonrpc":"2.0","id":null,"method":"ping"})" "\n";
    input += R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n";
    input += R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"list_takes"}})" "\n";
    input += "{not json\n";
    input += R"({"jsonrpc":"2.0","id":2,"method":"resources/list"})" "\n";
    input += "\n   \t\n";
    input += R"({"jsonrpc":"2.0","id":"four","method":"ping"})" "\r\n";
    input += R"({"id":5,"method":"tools/call"})" "\n";
    input += R"({"jsonrpc":"2.0","id":6,"method":"ping"})";  // the last line has no line end
    Session s = run_mcp(input);
    EXPECT_TRUE(s.status.success());
    EXPECT_EQ(s.lines, (std::vector<std::string>{
                           R"({"id":null,"jsonrpc":"2.0","result":{}})",
                           std::string(kNotJson),
                           R"({"error":{"code":-32601,"message":"no method resources/list"},"id":2,"jsonrpc":"2.0"})",
                           R"({"id":"four","jsonrpc":"2.0","result":{}})",
                           R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"no tool ","type":"text"}],"isError":true}})",
                           R"({"id":6,"jsonrpc":"2.0","result":{}})",
                       }));
    expect_well_formed(s);
    EXPECT_EQ(s.errors, "");
}

TEST(McpLines, ALineThatIsNotUtf8EndsTheServerUnanswered) {
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n";
    // Three kinds of bad bytes: FF FE, which UTF-8 never uses; C3 without the second byte it
    // needs, inside a string; and ED A0 80, an encoded surrogate, behind a complete object. The
    // last has no line feed, so the ping sent after it becomes part of the same line.
    for (std::string bad : {std::string("\xff\xfe\n"), std::string("{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\",\"x\":\"\xc3\x28\"}\n"),
                            std::string("{\"id\":4,\"method\":\"ping\"}\xed\xa0\x80")}) {
        // The ping in front shows that the server was up and answering. The one behind must get no
        // answer, and the exit still counts as a success.
        Session s = run_mcp(ping + bad + ping);
        EXPECT_TRUE(s.status.success());
        EXPECT_EQ(s.lines, std::vector<std::string>{R"({"id":1,"jsonrpc":"2.0","result":{}})"});
        EXPECT_EQ(s.errors, "");
    }
}

TEST(McpLines, ProtocolAnswersHaveTheirFixedShape) {
    std::string input;
    for (std::string_view version : {"2024-11-05", "2025-06-18", "2025-11-25"})
        input += R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" + std::string(version) +
                 R"(","capabilities":{},"clientInfo":{"name":"raw","version":"1"}}})" "\n";
    input += R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" "\n";
    input += R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"LIST_TAKES","arguments":{"b":1,"a":2}}})" "\n";
    Session s = run_mcp(input);
    // ASSERT, because the lines are taken by index up to 4 from here on.
    ASSERT_EQ(s.lines.size(), 5u) << s.output;
    expect_well_formed(s);
    std::vector<std::string> versions;
    for (size_t i = 0; i < 3; ++i) {
        json::Value answer = json::parse(s.lines[i]).value();
        const json::Value& result = *answer.find("result");
        versions.push_back(*result.string_at("protocolVersion"));
        EXPECT_EQ(json::to_compact(*result.find("capabilities")), R"({"tools":{}})");
        EXPECT_EQ(json::to_compact(*result.find("serverInfo")), R"({"name":"vesperlark","version":"0.1.64"})");
        const std::string& instructions = *result.string_at("instructions");
        EXPECT_TRUE(instructions.starts_with("Vesperlark turns screen recordings into polished videos: ")) << instructions;
    }
    // The first two versions are given back as asked. The third is answered with 2025-06-18, the
    // one the server offers instead.
    EXPECT_EQ(versions, (std::vector<std::string>{"2024-11-05", "2025-06-18", "2025-06-18"}));
    json::Value list = json::parse(s.lines[3]).value();
    EXPECT_TRUE(list.find("result")->find("tools")->is_array());
    // Tool names are matched by case. An unknown tool is a result with isError and not a protocol
    // error, unlike an unknown method.
    EXPECT_EQ(s.lines[4],
              R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"no tool LIST_TAKES","type":"text"}],"isError":true}})");
}

TEST(McpLines, HugeLinesAreRefusedAndTheLoopGoesOn) {
    // The padding is 4 MiB here and 40 MiB in the next line. Both are valid JSON, so only the
    // length can explain why the first is answered and the second refused.
    std::string big_but_fine = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")" + std::string(4 << 20, 'p') + "\"}}\n";
    std::string huge = R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"pad":")" + std::string(40 << 20, 'h') + "\"}}\n";
    // About a million open brackets: a parser that called itself for each would run out of stack,
    // so the refusal has to come before that.
    std::string deep = std::string(1 << 20, '[') + "\n";
    // The small ping behind the refused lines shows that the loop goes on at the right place. The
    // final 20 MiB have no line feed and end with the input, and still get their answer.
    Session s = run_mcp(big_but_fine + huge + deep + R"({"id":3,"method":"ping"})" "\n" + std::string(20 << 20, 'x'));
    EXPECT_TRUE(s.status.success());
    EXPECT_EQ(s.lines, (std::vector<std::string>{R"({"id":1,"jsonrpc":"2.0","result":{}})", std::string(kNotJson),
                                                 std::string(kNotJson), R"({"id":3,"jsonrpc":"2.0","result":{}})",
                                                 std::string(kNotJson)}));
}

TEST(McpLines, AClosedStandardOutputNeverEndsTheProcessEarly) {
    auto p = base::Process::spawn({.program = VESPERLARK_BIN, .arguments = {"mcp"}, .input = base::Stdio::Pipe});
    ASSERT_TRUE(p);
    p->close_output();  // the reader is gone before the first answer
    std::string input;
    // Writing to a pipe without a reader raises SIGPIPE, which by default ends a process; the 200
    // answers give it every chance to. The exit status at the end shows that it didn't.
    for (int i = 0; i < 200; ++i) input += R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n";
    // 200 lines of 41 bytes are 8200, well under the 64 KiB a Linux pipe holds by default, so one
    // write takes them all even if the server is slow to read.
    ASSERT_EQ(::write(p->input_fd(), input.data(), input.size()), static_cast<ssize_t>(input.size()));
    p->close_input();
    auto status = p->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success()) << "ended by signal " << status->code;
}

TEST(McpLines, ArgumentsAfterMcpAreIgnored) {
    // "--verbose" and "more" must change neither the answer nor the exit.
    Session extra = run_mcp(R"({"id":1,"method":"ping"})" "\n", {"mcp", "--verbose", "more"});
    EXPECT_TRUE(extra.status.success());
    EXPECT_EQ(extra.lines, (std::vector<std::string>{R"({"id":1,"jsonrpc":"2.0","result":{}})"}));
    // Every other command line starts the window: window_test.cpp.
}

// Files read at start, with a FIFO (which waits for a writer that never comes) in their place:
// the server still starts and answers, and says in one sentence what it didn't read.
TEST(McpLines, AFifoInPlaceOfAFileReadAtStartDoesntHoldTheServer) {
    // mkdtemp writes the real name over the six X in place, so the text must be writable, and root
    // is taken from it only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "mcp-fifo-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    std::filesystem::path root = pattern;
    std::filesystem::path services = root / "config" / "quorvane" / "services.json";
    std::filesystem::create_directories(services.parent_path());
    ASSERT_EQ(::mkfifo(services.c_str(), 0600), 0);

    // Both XDG folders point below the temporary root, so the server meets the FIFO there and
    // doesn't touch the folders of whoever runs the test.
    auto run = base::run({.program = VESPERLARK_BIN,
                          .arguments = {"mcp"},
                          .input = std::string(R"({"jsonrpc":"2.0","id":1,"method":"ping"})") + "\n",
                          .environment = {{"XDG_CONFIG_HOME", (root / "config").string()},
                                          {"XDG_DATA_HOME", (root / "data").string()},
                                          {"DISABLE_UPDATE_CHECK", "1"}}});
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_TRUE(run->status.success());
    EXPECT_EQ(run->output, R"({"id":1,"jsonrpc":"2.0","result":{}})" "\n");
    EXPECT_NE(run->errors.find("Couldn't read " + services.string() + " (Not a regular file); the maker's services keep "
                               "their default settings."),
              std::string::npos)
        << run->errors;
    std::filesystem::remove_all(root);
}
