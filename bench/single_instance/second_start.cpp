// How long a second start takes to wake the running window and end: the stand-in window
// program of the shell's tests holds the guard, and each iteration starts it again and waits
// for it to end. Goal: well under a second.

#include <benchmark/benchmark.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/process.hpp"

namespace {

std::string read_line(int fd) {
    std::string line;
    char c;
    while (true) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0 || ::read(fd, &c, 1) != 1 || c == '\n') return line;
        line.push_back(c);
    }
}

void SecondStart(benchmark::State& state) {
    auto root = std::filesystem::temp_directory_path() / ("bench-single-instance-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::vector<std::pair<std::string, std::string>> env = {{"XDG_DATA_HOME", root.string()},
                                                            {"SHELL_HELPER_LIFETIME_SECS", "600"}};
    auto first = base::Process::spawn({.program = INSTANCE_HELPER, .output = base::Stdio::Pipe, .environment = env});
    if (!first || read_line(first->output_fd()) != "Guarded") {
        state.SkipWithError("the first start didn't take the guard");
        return;
    }
    for (auto _ : state) {
        auto second = base::Process::spawn({.program = INSTANCE_HELPER, .output = base::Stdio::Null, .environment = env});
        if (!second || !second->wait()) {
            state.SkipWithError("the second start failed");
            break;
        }
        // The first window sees each show request.
        state.PauseTiming();
        if (read_line(first->output_fd()) != "show") state.SkipWithError("the window wasn't shown");
        state.ResumeTiming();
    }
    first->kill(SIGTERM);
    (void)first->wait();
    std::filesystem::remove_all(root);
}

}  // namespace

BENCHMARK(SecondStart)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
