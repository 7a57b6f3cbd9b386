// Runs one take-library operation in a process of its own and prints its outcome, one line
// per value: the tests start it with their own HOME and XDG folders.

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/store/import.hpp"
#include "app/store/library.hpp"

using namespace vesperlark;

int main(int argc, char** argv) {
    std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "folder") {
        std::printf("%s\n", store::library_folder().c_str());
        return 0;
    }
    if (command == "race") {
        // Many first callers at once: all must wait for the one computation.
        std::vector<std::string> seen(16);
        {
            std::vector<std::jthread> threads;
            for (auto& s : seen) threads.emplace_back([&s] { s = store::default_library_folder().string(); });
        }
        std::set<std::string> distinct(seen.begin(), seen.end());
        for (const auto& s : distinct) std::printf("%s\n", s.c_str());
        return 0;
    }
    if (command == "import" && argc > 2) {
        // Lets a test make the copy fail: files may not grow past this many bytes.
        if (const char* limit = std::getenv("PROBE_FILE_SIZE_LIMIT")) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlim_t bytes = std::strtoull(limit, nullptr, 10);
            rlimit r{bytes, bytes};
            setrlimit(RLIMIT_FSIZE, &r);
        }
        auto folder = store::import_take(argv[2]);
        if (!folder) {
            std::printf("error: %s\n", folder.error().message.c_str());
            return 1;
        }
        std::printf("%s\n", folder->c_str());
        return 0;
    }
    if (command == "scan") {
        for (const auto& take : store::scan_takes()) std::printf("%s\n", take.name.c_str());
        return 0;
    }
    std::fprintf(stderr, "usage: library_probe folder | race | import FILE | scan\n");
    return 2;
}
