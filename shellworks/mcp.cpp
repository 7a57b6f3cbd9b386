/*
 * Turns one line of JSON-RPC input into an outcome and writes answers to standard output.
 * mcp_handle_line parses the line, moves the id and params out of the request and picks by method;
 * each answer is built by mcp_result_answer or mcp_error_answer, which carry the id back. A tool
 * call is offered to the library first and goes back to the caller as a Call only when the library
 * gives nothing for it. The library pointer is set at most once, so handling a line takes no lock.
 */
#include "shellworks/mcp.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "base/process.hpp"
#include "base/unicode.hpp"

namespace shellworks {
namespace json = base::json;

namespace {

std::once_flag library_once;
// Null until provide_mcp_library has run, which readers take as having no library.
std::atomic<const McpLibrary*> library{nullptr};

const McpLibrary* provided_library() { return library.load(std::memory_order_acquire); }

json::Value initialize_result(const McpServer& server, const json::Value& params) {
    std::string instructions(server.instructions);
    const McpLibrary* lib = provided_library();
    if (server.library_tools && lib) {
        instructions += ' ';
        instructions += lib->instructions;
    }
    json::Value result = json::Value::object();
    result["capabilities"]["tools"] = json::Value::object();
    result["instructions"] = std::move(instructions);
    result["protocolVersion"] = mcp_protocol_version(params);
    result["serverInfo"]["name"] = server.name;
    result["serverInfo"]["version"] = server.version;
    return result;
}

json::Value tools_list_result(const McpServer& server) {
    json::Value tools = server.tools ? server.tools() : json::Value::array();
    const McpLibrary* lib = provided_library();
    // The library's tools follow the application's own. If the application's list is not an array,
    // nothing is added to it and it goes out as it is.
    if (server.library_tools && lib && lib->tools_list && tools.is_array()) {
        for (json::Value& tool : lib->tools_list()) tools.push_back(std::move(tool));
    }
    json::Value result = json::Value::object();
    result["tools"] = std::move(tools);
    return result;
}

LineOutcome answer(json::Value message) {
    return {.kind = LineOutcome::Kind::Answer, .message = std::move(message)};
}

}  // namespace

void provide_mcp_library(const McpLibrary& provided) {
    std::call_once(library_once, [&] {
        // Static, because the pointer to this copy is read for the rest of the process. The
        // release store pairs with the acquire load in provided_library, so whoever sees the
        // pointer also sees the filled record.
        static const McpLibrary stored = provided;
        library.store(&stored, std::memory_order_release);
    });
}

std::string_view mcp_protocol_version(const json::Value& params) {
    const std::string* asked = params.string_at("protocolVersion");
    // std::string_view compares bytes as unsigned and puts a prefix first.
    if (asked && std::string_view(*asked) <= kMcpProtocolVersion) return *asked;
    return kMcpProtocolVersion;
}

LineOutcome mcp_handle_line(const McpServer& server, std::string_view line) {
    if (base::trim(line).empty()) return {};
    auto parsed = json::parse(line);
    // No id could be read from such a line, so the error carries a null one.
    if (!parsed) return answer(mcp_error_answer(nullptr, -32700, "not JSON"));
    json::Value& request = *parsed;
    if (!request.is_object()) return {};
    json::Object& members = request.as_object();
    auto id_at = members.find("id");
    // A message without an id is a notification and gets no answer, whatever its method. An id
    // that is present but null is still answered.
    if (id_at == members.end()) return {};
    json::Value id = std::move(id_at->second);

    const std::string* method_text = request.string_at("method");
    // A missing method becomes an empty text, which matches no branch and ends in the error answer
    // at the bottom.
    std::string method = method_text ? *method_text : std::string();
    json::Value params;
    if (auto p = members.find("params"); p != members.end()) params = std::move(p->second);

    if (method == "ping") return answer(mcp_result_answer(std::move(id), json::Value::object()));
    if (method == "initialize") return answer(mcp_result_answer(std::move(id), initialize_result(server, params)));
    if (method == "tools/list") return answer(mcp_result_answer(std::move(id), tools_list_result(server)));
    if (method == "tools/call") {
        ToolCall call{.id = std::move(id)};
        if (const std::string* name = params.string_at("name")) call.name = *name;
        if (params.is_object()) {
            json::Object& p = params.as_object();
            if (auto a = p.find("arguments"); a != p.end()) call.arguments = std::move(a->second);
            if (auto m = p.find("_meta"); m != p.end()) {
                if (const json::Value* token = m->second.find("progressToken")) call.progress_token = *token;
            }
        }
        const McpLibrary* lib = provided_library();
        if (server.library_tools && lib && lib->call_tool) {
            // A library tool that fails still gives a result and is answered here; only an empty
            // optional lets the call go on to the application.
            if (std::optional<ToolResult> result = lib->call_tool(call.name, call.arguments))
                return answer(mcp_tool_answer(call, *result));
        }
        return {.kind = LineOutcome::Kind::Call, .call = std::move(call)};
    }
    return answer(mcp_error_answer(std::move(id), -32601, "no method " + method));
}

json::Value mcp_tool_answer(const ToolCall& call, const ToolResult& result) {
    json::Value content = json::Value::object();
    // A failed tool is still a JSON-RPC result, with isError true and the message as its text. The
    // error form is kept for lines that don't parse and methods that don't exist.
    content["text"] = result ? json::to_compact(*result) : result.error().message;
    content["type"] = "text";
    json::Value tool_result = json::Value::object();
    tool_result["content"] = json::Array{std::move(content)};
    tool_result["isError"] = !result.has_value();
    return mcp_result_answer(call.id, std::move(tool_result));
}

json::Value mcp_result_answer(json::Value id, json::Value result) {
    json::Value message = json::Value::object();
    message["id"] = std::move(id);
    message["jsonrpc"] = "2.0";
    message["result"] = std::move(result);
    return message;
}

json::Value mcp_error_answer(json::Value id, int code, std::string message) {
    json::Value error = json::Value::object();
    error["code"] = code;
    error["message"] = std::move(message);
    json::Value out = json::Value::object();
    out["error"] = std::move(error);
    out["id"] = std::move(id);
    out["jsonrpc"] = "2.0";
    return out;
}

void mcp_write_line(const json::Value& message) {
    // A reader that went away must cost us the answer, never the process.
    base::ignore_sigpipe();
    std::string line = json::to_compact(message);
    line += '\n';
    // write goes past stdio's buffer, so the stream lock is what keeps other threads' answers and
    // prints out of the middle of this line.
    flockfile(stdout);
    std::fflush(stdout);  // whatever else was written through stdio goes first, not inside our line
    const char* p = line.data();
    size_t left = line.size();
    // write may take only part of the line; the loop goes on from where it stopped.
    while (left > 0) {
        ssize_t n = ::write(STDOUT_FILENO, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // A failed flush leaves the stream's error mark set; clearing it keeps a lost answer from
    // looking like a failure to later users of stdout.
    std::clearerr(stdout);
    funlockfile(stdout);
}

}  // namespace shellworks
