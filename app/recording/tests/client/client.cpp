// Asks the window of a data folder one thing over the control channel, as the `mcp` process
// does, and prints the answer line: {"ok":…} or {"error":"…"}.
//
//     recording_client <data folder> <op> <args JSON> <client> <time-out ms>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/shell/control_client.hpp"

using namespace vesperlark::shell;

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: recording_client <data folder> <op> <args JSON> <client> <time-out ms>\n");
        return 2;
    }
    auto args = base::json::parse(argv[3]);
    if (!args) {
        std::fprintf(stderr, "the arguments aren't JSON: %s\n", args.error().message.c_str());
        return 2;
    }
    // No window is started: the test's own process is the window.
    WindowPlace place{.data_folder = argv[1], .program = "/bin/true", .open_wait = std::chrono::milliseconds(500)};
    WindowAnswer answer = ask_window_at(place, argv[2], *args, argv[4], std::chrono::milliseconds(std::atoll(argv[5])));
    base::json::Value line = base::json::Value::object();
    if (answer) line["ok"] = *answer;
    else line["error"] = answer.error();
    std::printf("%s\n", base::json::to_compact(line).c_str());
    return 0;
}
