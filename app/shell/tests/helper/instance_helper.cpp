// A stand-in window for the tests. Started like the window (no arguments), it takes the
// single-instance guard in the data folder, prints its outcome on standard output, and while
// guarded prints "show" for every show request and answers each queued request with an echo
// of what it carried. It writes what it was started with (session, descriptors) to
// helper-start.json in the data folder, and ends after SHELL_HELPER_LIFETIME_SECS (60).

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/shell/single_instance.hpp"
#include "app/shell/tests/helper/stand_in.hpp"
#include "appdata/data_folder.hpp"
#include "base/file.hpp"

using namespace vesperlark::shell;
using base::json::Value;

int main() {
    // Taken before anything of ours is opened (the listing's own descriptor shows up in it).
    Value start = Value::object();
    start["pid"] = static_cast<int64_t>(::getpid());
    start["sid"] = static_cast<int64_t>(::getsid(0));
    Value fds = Value::object();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link_ec;
        auto target = std::filesystem::read_symlink(entry.path(), link_ec);
        fds[entry.path().filename().string()] = target.string();
    }
    start["fds"] = fds;

    const char* life_env = std::getenv("SHELL_HELPER_LIFETIME_SECS");
    auto lifetime = std::chrono::seconds(life_env ? std::atoi(life_env) : 60);

    std::filesystem::path folder = vesperlark::appdata::data_folder();
    InstanceOutcome outcome = start_single_instance(folder, testing::stand_in_check_take_name);
    const char* words[] = {"Unguarded", "Guarded", "ShownOther"};
    std::printf("%s\n", words[static_cast<int>(outcome.kind)]);
    std::fflush(stdout);
    if (outcome.kind != InstanceKind::Guarded) return 0;
    (void)base::write_file_atomic(folder / "helper-start.json", base::json::to_pretty(start));

    auto end = std::chrono::steady_clock::now() + lifetime;
    while (std::chrono::steady_clock::now() < end) {
        if (show_requested.exchange(false)) {
            std::printf("show\n");
            std::fflush(stdout);
        }
        for (RemoteRequest& request : take_pending_requests()) request.reply.send(testing::describe(request));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}
