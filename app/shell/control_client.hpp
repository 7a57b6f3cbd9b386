#pragma once
// The control channel's client, used by the `mcp` process: it finds the running window through
// the instance files (trusting the port file only while the window's lock is held), starts the
// window when none answers, sends one request line with the token and returns the answer.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/loopback.hpp"
#include "base/json_value.hpp"

namespace vesperlark::shell {

using WindowAnswer = std::expected<base::json::Value, std::string>;

struct WindowConnection {
    UniqueFd connection;
    std::string token;
};

// Where to find the window and how to start it when none answers.
struct WindowPlace {
    std::filesystem::path data_folder;
    // Started without arguments, detached, when no window answers; by default this executable.
    std::optional<std::filesystem::path> program;
    std::chrono::milliseconds open_wait{20000};  // how long a started window may take to answer
    // How much longer than the request's own time-out its answer is waited for: the window may
    // take that long itself before it answers.
    std::chrono::milliseconds answer_margin{10000};
};

// A connection to the window whose lock is held, with the token it published; none otherwise,
// and none when the data folder isn't private to the user.
std::optional<WindowConnection> connect_to_window(const std::filesystem::path& data_folder);

// One request to the window of the data folder: the value of its {"ok": …} answer, or one
// error sentence. Starts this very executable when no window answers, and waits for the answer
// up to `timeout` plus the place's answer margin (10 s).
WindowAnswer ask_window(std::string_view op, const base::json::Value& args, std::string_view client,
                        std::chrono::milliseconds timeout);

// The same with the place given (tests start a stand-in window program).
WindowAnswer ask_window_at(const WindowPlace& place, std::string_view op, const base::json::Value& args,
                           std::string_view client, std::chrono::milliseconds timeout);

// The request line: {"args":…,"client":…,"op":…,"token":…} and a line feed.
std::string request_line(std::string_view op, const base::json::Value& args, std::string_view client,
                         std::string_view token);

}  // namespace vesperlark::shell
