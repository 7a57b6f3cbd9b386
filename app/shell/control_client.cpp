/*
 * Sends one request to the window that owns a data folder and returns its JSON value or one error
 * sentence. ask_window_at first refuses an unfit folder, then tries connect_to_window; if that
 * finds nothing, it starts the program and polls until a window can be reached or the wait runs
 * out. The connection and token then go to exchange, which writes the line, reads the reply and
 * closes the connection by going out of scope. Each request uses a fresh connection.
 */
#include "app/shell/control_client.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "appdata/data_folder.hpp"
#include "base/file.hpp"
#include "base/process.hpp"
#include "base/unicode.hpp"

namespace vesperlark::shell {

using namespace std::chrono;
using base::json::Value;

namespace {

std::expected<std::filesystem::path, std::string> own_executable() {
    std::error_code ec;
    // The kernel points this link at the running program, so the same binary is started whatever
    // the working directory or PATH.
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(base::os_error_text(ec.value()));
    return path;
}

// Starts the window as a process of its own session with nothing on its standard streams and
// no descriptor of ours, so it outlives us and never holds an assistant's pipe open.
base::Result<void> start_window(const std::filesystem::path& program) {
    TRY(base::start_detached({.program = program.string(),
                              .input = base::Stdio::Null,
                              .output = base::Stdio::Null,
                              .errors = base::Stdio::Null,
                              .new_session = true}));
    return {};
}

WindowAnswer exchange(WindowConnection window, std::string_view op, const Value& args, std::string_view client,
                      milliseconds timeout, milliseconds margin) {
    if (auto sent = send_all(window.connection.get(), request_line(op, args, client, window.token)); !sent)
        return std::unexpected("can't reach Vesperlark: " + sent.error().message);
    // With a time-out of 30 s and the default margin of 10 s, each read waits up to 40 s. A
    // connection closed without a reply yields an empty line, which fails at the parse below.
    auto line = read_line(window.connection.get(), {.per_read = timeout + margin});
    if (!line) return std::unexpected("Vesperlark didn't answer: " + line.error().message);
    if (!base::is_valid_utf8(*line)) return std::unexpected("Vesperlark didn't answer: stream did not contain valid UTF-8");
    auto answer = base::json::parse(*line);
    if (!answer) return std::unexpected("Vesperlark's answer wasn't readable");
    // An answer with both keys counts as a success, and one with neither is reported as
    // unreadable.
    if (const Value* ok = answer->find("ok")) return *ok;
    if (const std::string* error = answer->string_at("error")) return std::unexpected(*error);
    return std::unexpected("Vesperlark's answer wasn't readable");
}

}  // namespace

std::string request_line(std::string_view op, const Value& args, std::string_view client, std::string_view token) {
    Value request = Value::object();
    request["args"] = args;
    request["client"] = client;
    request["op"] = op;
    request["token"] = token;
    // JSON escapes line breaks inside strings, so this line feed is the only one and marks the end
    // of the request.
    return base::json::to_compact(request) + "\n";
}

std::optional<WindowConnection> connect_to_window(const std::filesystem::path& data_folder) {
    // In a folder others can change, the port and the token may be anyone's.
    if (!base::check_private_folder(data_folder)) return std::nullopt;
    // A port file outlives its window, and the port may since belong to anyone.
    if (!instance_lock_held(data_folder)) return std::nullopt;
    auto port = read_port_file(data_folder);
    if (!port) return std::nullopt;
    auto token = read_token_file(data_folder);
    if (!token) return std::nullopt;
    auto connection = connect_loopback(*port, seconds(2));
    if (!connection) return std::nullopt;
    return WindowConnection{std::move(*connection), std::move(*token)};
}

WindowAnswer ask_window_at(const WindowPlace& place, std::string_view op, const Value& args, std::string_view client,
                           milliseconds timeout) {
    // A folder that is there but not private is said at once: a window started now would
    // refuse it as well.
    std::error_code ec;
    // symlink_status doesn't follow a link, so a dangling link counts as present and is checked. A
    // missing folder passes on to the start of the window.
    if (std::filesystem::symlink_status(place.data_folder, ec).type() != std::filesystem::file_type::not_found) {
        if (auto fit = base::check_private_folder(place.data_folder); !fit)
            return std::unexpected(unfit_folder_text(place.data_folder, fit.error().message));
    }
    auto window = connect_to_window(place.data_folder);
    if (!window) {
        auto program = place.program ? std::expected<std::filesystem::path, std::string>(*place.program) : own_executable();
        if (!program) return std::unexpected("can't find Vesperlark: " + program.error());
        if (auto started = start_window(*program); !started)
            return std::unexpected("can't open Vesperlark: " + started.error().message);
        auto deadline = steady_clock::now() + place.open_wait;
        while (true) {
            // Sleeps before each try, and the deadline is looked at only after a failed one, so
            // even an open_wait of 0 gets one attempt.
            std::this_thread::sleep_for(milliseconds(300));
            window = connect_to_window(place.data_folder);
            if (window) break;
            if (steady_clock::now() > deadline)
                return std::unexpected("Vesperlark didn't open. Ask the person to open it, then try again.");
        }
    }
    return exchange(std::move(*window), op, args, client, timeout, place.answer_margin);
}

WindowAnswer ask_window(std::string_view op, const Value& args, std::string_view client, milliseconds timeout) {
    // The fields left out take their defaults: this executable, 20 s to open and a 10 s margin.
    return ask_window_at({.data_folder = appdata::data_folder()}, op, args, client, timeout);
}

}  // namespace vesperlark::shell
