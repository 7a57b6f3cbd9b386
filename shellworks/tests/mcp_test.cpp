/*
 * Feeds single JSON-RPC lines to mcp_handle_line and compares what comes back, mostly as compact
 * JSON text. A line ends in silence, in a finished answer, or in a call handed back to the
 * application, whose result mcp_tool_answer then wraps. The two shared servers differ only in
 * library_tools. The library itself is registered outside the server object through
 * provide_mcp_library, so tests that use the server with the library call provide_library first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_value.hpp"
#include "shellworks/mcp.hpp"

namespace json = base::json;
using shellworks::LineOutcome;
using shellworks::McpServer;

namespace {

// The names are deliberately out of alphabetical order: a list that got sorted on its way out
// would be noticed.
json::Value app_tools() {
    json::Value list = json::Value::array();
    for (const char* name : {"zeta", "alpha"}) {
        json::Value tool = json::Value::object();
        tool["name"] = name;
        tool["description"] = "d";
        tool["inputSchema"]["type"] = "object";
        list.push_back(std::move(tool));
    }
    return list;
}

// Gives a string where a list is expected, for the test of a tools function with an odd result.
json::Value not_a_list() { return json::Value("nothing"); }

json::Array library_tools_list() {
    json::Array list;
    for (const char* name : {"list_media", "get_media"}) {
        json::Value tool = json::Value::object();
        tool["name"] = name;
        list.push_back(std::move(tool));
    }
    return list;
}

// Covers the three replies a library can give: a value becomes a successful result, a failure
// becomes a result marked as an error, and nullopt says the name is not the library's, which
// passes the call on to the application.
std::optional<shellworks::ToolResult> library_call(std::string_view name, const json::Value& arguments) {
    if (name == "list_media") {
        json::Value v = json::Value::object();
        v["echo"] = arguments;
        return v;
    }
    if (name == "get_media") return base::fail("no item");
    return std::nullopt;
}

// Called at the start of each test that needs it, so a test also works when run alone or in
// another order.
void provide_library() {
    shellworks::provide_mcp_library(
        {.tools_list = library_tools_list, .call_tool = library_call, .instructions = "The library paragraph."});
}

constexpr McpServer kWithLibrary{
    .name = "vesperlark", .version = "0.1.64", .instructions = "App text.", .tools = app_tools, .library_tools = true};
// The library stays registered while this server is used, so what is missing from its answers is
// missing because of the switch alone.
constexpr McpServer kWithoutLibrary{
    .name = "vesperlark", .version = "0.1.64", .instructions = "App text.", .tools = app_tools, .library_tools = false};

// Uses EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value.
// Keys are written in sorted order, which makes comparing whole texts dependable.
std::string answer_text(const McpServer& server, std::string_view line) {
    LineOutcome outcome = shellworks::mcp_handle_line(server, line);
    EXPECT_EQ(outcome.kind, LineOutcome::Kind::Answer) << line;
    return json::to_compact(outcome.message);
}

}  // namespace

// Valid JSON without an id is silent: an object lacking the member, a bare value, and even an
// array that wraps a proper ping. A tool call without an id gets no answer either. An id that is
// present but null does get one, as the next test shows.
TEST(McpFraming, LinesThatGetNoAnswer) {
    provide_library();
    for (std::string_view line : {"", " \t  ", "{}", R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                                  R"({"method":"tools/call","params":{"name":"list_media"}})", "[1,2]",
                                  R"([{"id":1,"method":"ping"}])", "42", "\"text\"", "null"}) {
        EXPECT_EQ(shellworks::mcp_handle_line(kWithLibrary, line).kind, LineOutcome::Kind::Silent) << line;
    }
}

// The id comes back as the JSON value it was, even an object, though with its keys sorted. A line
// that fails to parse is answered with a null id, even where one could be read: the ping followed
// by "x" carries id 1 and still gets null. A method that is missing or not a string counts as an
// empty name, which is why that message ends in a space.
TEST(McpFraming, AnswersAndErrors) {
    provide_library();
    struct Case {
        std::string_view line;
        std::string_view answer;
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", R"({"id":7,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":"abc","method":"ping"})", R"({"id":"abc","jsonrpc":"2.0","result":{}})"},
        {R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":{"b":1,"a":[true]},"method":"ping"})", R"({"id":{"a":[true],"b":1},"jsonrpc":"2.0","result":{}})"},
        {R"(  {"id":-3,"method":"ping"}  )", R"({"id":-3,"jsonrpc":"2.0","result":{}})"},
        {"not json", R"({"error":{"code":-32700,"message":"not JSON"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"ping"} x)", R"({"error":{"code":-32700,"message":"not JSON"},"id":null,"jsonrpc":"2.0"})"},
        {"{\"id\":1,\"method\":\"p\xffng\"}",
         R"({"error":{"code":-32700,"message":"not JSON"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"resources/list"})",
         R"({"error":{"code":-32601,"message":"no method resources/list"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"notifications/initialized"})",
         R"({"error":{"code":-32601,"message":"no method notifications/initialized"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1})", R"({"error":{"code":-32601,"message":"no method "},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":5})", R"({"error":{"code":-32601,"message":"no method "},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"PING"})", R"({"error":{"code":-32601,"message":"no method PING"},"id":1,"jsonrpc":"2.0"})"},
        // A number too small to represent is read as 0; one too large is no JSON number.
        {R"({"id":2,"method":"ping","params":{"at":1e-400}})", R"({"id":2,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":2,"method":"ping","params":{"at":1e400}})",
         R"({"error":{"code":-32700,"message":"not JSON"},"id":null,"jsonrpc":"2.0"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(answer_text(kWithLibrary, c.line), c.answer) << c.line;
}

// The rows fit a plain comparison of texts with "2025-06-18". A requested string that sorts no
// later is echoed, so "2025" and the empty string come back as they are. One that sorts later,
// such as "2025-11-25" or "2025-06-18a", gets "2025-06-18", and so does a request whose version is
// missing or not a string.
TEST(McpFraming, InitializeNegotiatesTheVersionAndListsMembersInByteOrder) {
    provide_library();
    struct Case {
        std::string_view params;
        std::string_view version;
    } cases[] = {
        {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
        {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
        {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
        {R"({"protocolVersion":"2025-11-25"})", "2025-06-18"},
        {R"({"protocolVersion":"2026-01-01"})", "2025-06-18"},
        {R"({"protocolVersion":"2025-06-18a"})", "2025-06-18"},
        {R"({"protocolVersion":"2025"})", "2025"},
        {R"({"protocolVersion":""})", ""},
        {R"({"protocolVersion":20250618})", "2025-06-18"},
        {R"({})", "2025-06-18"},
        {R"(null)", "2025-06-18"},
    };
    for (const Case& c : cases) {
        // The params are spliced in as raw JSON, so a row can also hold null or a number for the
        // version.
        std::string line = std::string(R"({"id":1,"method":"initialize","params":)") + std::string(c.params) + "}";
        std::string expected =
            std::string(R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"instructions":)") +
            R"("App text. The library paragraph.","protocolVersion":")" + std::string(c.version) +
            R"(","serverInfo":{"name":"vesperlark","version":"0.1.64"}}})";
        EXPECT_EQ(answer_text(kWithLibrary, line), expected) << line;
    }
    // Here the request has no params member at all, and the instructions end without the library's
    // paragraph or a trailing space.
    EXPECT_EQ(answer_text(kWithoutLibrary, R"({"id":1,"method":"initialize"})"),
              R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"instructions":"App text.",)"
              R"("protocolVersion":"2025-06-18","serverInfo":{"name":"vesperlark","version":"0.1.64"}}})");
}

TEST(McpFraming, ToolsListPutsTheLibraryAfterTheApplication) {
    provide_library();
    // Collects the names in the order they are listed, so the comparison covers the order as well
    // as the contents.
    auto names = [](const McpServer& server) {
        LineOutcome outcome = shellworks::mcp_handle_line(server, R"({"id":1,"method":"tools/list"})");
        std::vector<std::string> out;
        for (const json::Value& tool : outcome.message.find("result")->find("tools")->as_array())
            out.push_back(*tool.string_at("name"));
        return out;
    };
    EXPECT_EQ(names(kWithLibrary), (std::vector<std::string>{"zeta", "alpha", "list_media", "get_media"}));
    EXPECT_EQ(names(kWithoutLibrary), (std::vector<std::string>{"zeta", "alpha"}));
    // Tool objects are written with sorted keys.
    EXPECT_EQ(answer_text(kWithoutLibrary, R"({"id":1,"method":"tools/list"})"),
              R"({"id":1,"jsonrpc":"2.0","result":{"tools":[{"description":"d","inputSchema":{"type":"object"},)"
              R"("name":"zeta"},{"description":"d","inputSchema":{"type":"object"},"name":"alpha"}]}})");
    // A tools function that gives no array is answered as it stands, without the library's.
    constexpr McpServer odd{.name = "x", .version = "1", .instructions = "", .tools = not_a_list, .library_tools = true};
    EXPECT_EQ(answer_text(odd, R"({"id":1,"method":"tools/list"})"),
              R"({"id":1,"jsonrpc":"2.0","result":{"tools":"nothing"}})");
}

TEST(McpFraming, ToolCallsGoToTheLibraryFirstThenTheApplication) {
    provide_library();
    // The tool's value is written as JSON and then placed in a JSON string, hence the escaped
    // quotes. Its keys are sorted as well: z was sent before a and comes back after it.
    EXPECT_EQ(answer_text(kWithLibrary,
                          R"({"id":5,"method":"tools/call","params":{"name":"list_media","arguments":{"z":1,"a":2}}})"),
              R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"{\"echo\":{\"a\":2,\"z\":1}}","type":"text"}],)"
              R"("isError":false}})");
    // A failing tool is still a JSON-RPC success: the message travels in result with isError true,
    // not in an error member.
    EXPECT_EQ(answer_text(kWithLibrary, R"({"id":6,"method":"tools/call","params":{"name":"get_media"}})"),
              R"({"id":6,"jsonrpc":"2.0","result":{"content":[{"text":"no item","type":"text"}],"isError":true}})");

    // Without the library switch even a library name goes to the application.
    LineOutcome off = shellworks::mcp_handle_line(kWithoutLibrary, R"({"id":6,"method":"tools/call","params":{"name":"get_media"}})");
    ASSERT_EQ(off.kind, LineOutcome::Kind::Call);
    EXPECT_EQ(off.call.name, "get_media");

    // library_call returns nullopt for set_zooms, so the call falls through to the application.
    // Its id is kept for the later answer, the arguments pass unchanged even though they are an
    // array, and the progress token is taken from _meta.
    LineOutcome call = shellworks::mcp_handle_line(
        kWithLibrary,
        R"({"id":"x","method":"tools/call","params":{"name":"set_zooms","arguments":[1],"_meta":{"progressToken":9}}})");
    ASSERT_EQ(call.kind, LineOutcome::Kind::Call);
    EXPECT_EQ(call.call.id, json::Value("x"));
    EXPECT_EQ(call.call.name, "set_zooms");
    EXPECT_EQ(json::to_compact(call.call.arguments), "[1]");
    EXPECT_EQ(call.call.progress_token, json::Value(9));

    // Missing or misshapen params are not refused at this level. They become a call with an empty
    // name and null arguments, so whoever runs the call must cope with both.
    for (std::string_view line : {R"({"id":1,"method":"tools/call"})", R"({"id":1,"method":"tools/call","params":{"name":3}})",
                                  R"({"id":1,"method":"tools/call","params":[]})"}) {
        LineOutcome bare = shellworks::mcp_handle_line(kWithLibrary, line);
        ASSERT_EQ(bare.kind, LineOutcome::Kind::Call) << line;
        EXPECT_EQ(bare.call.name, "");
        EXPECT_TRUE(bare.call.arguments.is_null());
        EXPECT_TRUE(bare.call.progress_token.is_null());
    }
}

// Only the id of the call is set, since that is the part the expected answers repeat.
TEST(McpFraming, ToolAnswersWrapTheResult) {
    shellworks::ToolCall call{.id = 3};
    json::Value built = json::Value::object();
    built["zebra"] = 1;
    built["apple"] = "é\n";
    EXPECT_EQ(json::to_compact(shellworks::mcp_tool_answer(call, built)),
              R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"{\"apple\":\"é\\n\",\"zebra\":1}","type":"text"}],)"
              R"("isError":false}})");
    EXPECT_EQ(json::to_compact(shellworks::mcp_tool_answer(call, base::fail("no tool nope"))),
              R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"no tool nope","type":"text"}],"isError":true}})");
    // A null value is a result like any other: it is written as the text "null" and is not taken
    // for a failure.
    EXPECT_EQ(json::to_compact(shellworks::mcp_tool_answer(call, json::Value(nullptr))),
              R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"null","type":"text"}],"isError":false}})");
}

TEST(McpFraming, DeepOrHugeInputIsRefusedNotFollowed) {
    std::string deep(100000, '[');
    EXPECT_EQ(answer_text(kWithoutLibrary, deep), R"({"error":{"code":-32700,"message":"not JSON"},"id":null,"jsonrpc":"2.0"})");
    // Unlike the unclosed brackets above, this line is well-formed JSON. Only its depth of 100000
    // can be the reason to refuse it, and a parser that recursed without a bound could exhaust the
    // stack here.
    std::string nested = std::string(R"({"id":)") + std::string(100000, '[') + std::string(100000, ']') + R"(,"method":"ping"})";
    EXPECT_EQ(answer_text(kWithoutLibrary, nested), R"({"error":{"code":-32700,"message":"not JSON"},"id":null,"jsonrpc":"2.0"})");
}
