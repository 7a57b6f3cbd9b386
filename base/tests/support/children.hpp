#pragma once
// The processes a test has started and not yet waited for, read from /proc: what a test looks
// at to show that something was (or was never) started, instead of waiting to see nothing.

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/file.hpp"

namespace base::testing {

// The processes whose parent is this test process, alive or ended and not yet waited for,
// in order of their ids.
inline std::vector<pid_t> children_of_this_process() {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
        if (pid <= 0) continue;
        // The name in parentheses may hold anything, so the fields are read after its last ')'.
        const std::string stat = base::read_file(entry.path() / "stat").value_or("");
        const size_t name_end = stat.rfind(')');
        if (name_end == std::string::npos) continue;
        std::istringstream fields(stat.substr(name_end + 1));
        char state = 0;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent == ::getpid()) found.push_back(pid);
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace base::testing
