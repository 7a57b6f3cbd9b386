#pragma once
// What an export under way leaves while it runs, for the tests that end it from outside (the
// window closed, the program told to quit, the client gone): its staged file beside the take
// and its ffmpeg. Shared by the editor's window tests and the MCP quit tests.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/file.hpp"

namespace program_test {

// The export's staged file in the take library, once ffmpeg writes it.
inline std::optional<std::filesystem::path> staged_export(const std::filesystem::path& library) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(library, ec))
        if (entry.path().filename().string().find(".exporting-") != std::string::npos) return entry.path();
    return std::nullopt;
}

// Every running process whose command line names something under `root`: given the take
// library, an export's ffmpeg (it reads the take's recording there and writes beside it).
inline std::vector<std::string> processes_under(const std::filesystem::path& root) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        auto cmdline = base::read_file(entry.path() / "cmdline");
        if (!cmdline) continue;
        std::replace(cmdline->begin(), cmdline->end(), '\0', ' ');
        if (cmdline->find(root.string()) != std::string::npos) found.push_back(pid + ": " + *cmdline);
    }
    return found;
}

}  // namespace program_test
