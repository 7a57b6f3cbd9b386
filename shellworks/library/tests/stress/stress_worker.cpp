// One writer process of the many-writers test: several threads that save, set statuses by hand
// and edit tags of the same few items, then a log of what each did and when.

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/file.hpp"
#include "shellworks/library/edits.hpp"
#include "shellworks/library/save.hpp"
#include "shellworks/library/store.hpp"
#include "stress_plan.hpp"

namespace lib = shellworks::library;

namespace {

uint64_t monotonic_ns() {
    struct timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(2);
}

}  // namespace

// stress_worker <process> <threads> <operations per thread> <log file>; the library folder comes
// from QUORVANE_LIBRARY.
int main(int argc, char** argv) {
    if (argc != 5) die("usage: stress_worker <process> <threads> <operations> <log>");
    int process = std::atoi(argv[1]);
    int threads = std::atoi(argv[2]);
    int operations = std::atoi(argv[3]);
    auto root = lib::library_root();
    if (!root) die("no library folder");

    std::vector<std::vector<stress::Op>> logs(static_cast<size_t>(threads));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::mt19937 random(static_cast<uint32_t>(process * 7919 + t * 104729 + 17));
            auto& log = logs[static_cast<size_t>(t)];
            log.reserve(static_cast<size_t>(operations));
            for (int n = 0; n < operations; ++n) {
                stress::Op op{.id = static_cast<int>(random() % stress::ids), .process = process, .thread = t, .n = n};
                std::string id = stress::id_of(op.id);
                int choice = static_cast<int>(random() % 3);
                op.start = monotonic_ns();
                if (choice == 0) {
                    op.op = 'S';
                    lib::Item item = lib::new_item(id, "stress", lib::MediaKind::Video, "Stress",
                                                   lib::MediaStatus::Recording);
                    item.tags = {stress::save_tag(process, t, n)};
                    item.links = {{"stress", std::to_string(n), stress::link_target(process, t)}};
                    auto saved = lib::save_item(*root, std::move(item));
                    if (!saved) die("save: " + saved.error().message);
                } else if (choice == 1) {
                    op.op = 'T';
                    auto edited = lib::set_item_tags(id, {stress::edit_tag(process, t, n)});
                    if (!edited) die("tags: " + edited.error().message);
                } else {
                    op.op = 'H';
                    // polishing and beyond: past the "recording" that every save says
                    op.status = 2 + static_cast<int>(random() % 5);
                    auto set = lib::set_item_status_by_hand(id, lib::all_statuses[static_cast<size_t>(op.status)]);
                    if (!set) die("status: " + set.error().message);
                }
                op.end = monotonic_ns();
                log.push_back(op);
            }
        });
    }
    for (auto& w : workers) w.join();

    std::string text;
    for (const auto& log : logs)
        for (const auto& op : log)
            text += fmt::format("{} {} {} {} {} {} {} {}\n", op.op, op.id, op.process, op.thread, op.n, op.status,
                                op.start, op.end);
    auto written = base::write_file(argv[4], text);
    if (!written) die("log: " + written.error().message);
    return 0;
}
