// Many writers at once: 8 processes of 4 threads each save, set statuses by hand and edit tags
// of the same 20 items. Afterwards every file must be whole, no temporary file left, no item
// lost, and no change lost: every change leaves a trace that a stale overwrite would wipe out
// (see stress/stress_plan.hpp), checked against the times at which each operation ran.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "base/file.hpp"
#include "base/process.hpp"
#include "library_folder.hpp"
#include "shellworks/library/save.hpp"
#include "shellworks/library/store.hpp"
#include "stress/stress_plan.hpp"

namespace fs = std::filesystem;
namespace lib = shellworks::library;

namespace {

// Memory-backed when the machine has one: the test is about the lock, not the disk's flushes.
fs::path scratch() {
    if (::access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return testing::TempDir();
}

std::vector<stress::Op> read_log(const fs::path& path) {
    std::vector<stress::Op> ops;
    auto text = base::read_file(path);
    EXPECT_TRUE(text) << path;
    if (!text) return ops;
    std::istringstream in(*text);
    stress::Op op;
    while (in >> op.op >> op.id >> op.process >> op.thread >> op.n >> op.status >> op.start >> op.end)
        ops.push_back(op);
    return ops;
}

void check_item(int index, const lib::Item& item, const std::vector<stress::Op>& ops) {
    SCOPED_TRACE(item.id);
    std::vector<const stress::Op*> saves, edits, statuses;
    for (const auto& op : ops) {
        if (op.op == 'S') saves.push_back(&op);
        else if (op.op == 'T') edits.push_back(&op);
        else statuses.push_back(&op);
    }
    EXPECT_EQ(item.auto_status, lib::MediaStatus::Recording);

    // Links: each thread's last save of this item holds its link, labelled with its counter.
    std::map<std::string, int> last_save;
    for (const auto* op : saves) {
        auto& n = last_save[stress::link_target(op->process, op->thread)];
        n = std::max(n, op->n);
    }
    std::map<std::string, std::string> links;
    for (const auto& link : item.links) EXPECT_TRUE(links.emplace(link.target, link.label).second) << link.target;
    EXPECT_EQ(links.size(), last_save.size());
    for (const auto& [target, n] : last_save) EXPECT_EQ(links[target], std::to_string(n)) << target;

    // Tags: the last tag edit's marker ends the list; every save after it put its tag first.
    std::map<std::string, const stress::Op*> by_tag;
    for (const auto* op : saves) by_tag[stress::save_tag(op->process, op->thread, op->n)] = op;
    for (const auto* op : edits) by_tag[stress::edit_tag(op->process, op->thread, op->n)] = op;
    std::set<std::string> tags(item.tags.begin(), item.tags.end());
    EXPECT_EQ(tags.size(), item.tags.size()) << "a tag twice";
    for (const auto& tag : item.tags) EXPECT_TRUE(by_tag.contains(tag)) << "unknown tag " << tag;
    if (edits.empty()) {
        EXPECT_EQ(tags.size(), saves.size());
    } else {
        ASSERT_FALSE(item.tags.empty());
        ASSERT_TRUE(by_tag.contains(item.tags.back()));
        const stress::Op* last = by_tag[item.tags.back()];
        ASSERT_EQ(last->op, 'T') << item.tags.back();
        for (const auto* op : edits) EXPECT_LT(op->start, last->end) << "an edit after the last one was lost";
        for (const auto* op : saves) {
            if (op->start > last->end) {
                EXPECT_TRUE(tags.contains(stress::save_tag(op->process, op->thread, op->n))) << "a save was lost";
            }
        }
        for (size_t i = 0; i + 1 < item.tags.size(); ++i) {
            const stress::Op* op = by_tag[item.tags[i]];
            if (!op) continue;
            EXPECT_EQ(op->op, 'S') << item.tags[i];
            EXPECT_GT(op->end, last->start) << "a save from before the last edit survived it";
        }
    }

    // Status: saves never move it, so it is the one of a status change that may have come last.
    if (statuses.empty()) {
        EXPECT_EQ(item.status, lib::MediaStatus::Recording);
        EXPECT_FALSE(item.manual);
    } else {
        EXPECT_TRUE(item.manual);
        uint64_t latest_start = 0;
        for (const auto* op : statuses) latest_start = std::max(latest_start, op->start);
        std::set<lib::MediaStatus> possible;
        for (const auto* op : statuses)
            if (op->end >= latest_start) possible.insert(lib::all_statuses[static_cast<size_t>(op->status)]);
        EXPECT_TRUE(possible.contains(item.status)) << lib::status_word(item.status);
    }
    (void)index;
}

void run_stress(const std::string& worker, int processes, int threads, int operations) {
    LibraryFolder f(scratch());
    for (int i = 0; i < stress::ids; ++i)
        ASSERT_TRUE(lib::save_item(f.root, lib::new_item(stress::id_of(i), "stress", lib::MediaKind::Video, "Stress",
                                                         lib::MediaStatus::Recording)));

    std::vector<base::Process> children;
    for (int p = 0; p < processes; ++p) {
        auto child = base::Process::spawn({
            .program = worker,
            .arguments = {std::to_string(p), std::to_string(threads), std::to_string(operations),
                          (f.base / fmt::format("log-{}", p)).string()},
            .output = base::Stdio::Inherit,
            .errors = base::Stdio::Inherit,
        });
        ASSERT_TRUE(child) << child.error().message;
        children.push_back(std::move(*child));
    }
    for (auto& child : children) {
        auto status = child.wait();
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->success()) << "a worker ended with " << status->code;
    }

    std::map<int, std::vector<stress::Op>> by_id;
    size_t total = 0;
    for (int p = 0; p < processes; ++p)
        for (const auto& op : read_log(f.base / fmt::format("log-{}", p))) {
            by_id[op.id].push_back(op);
            ++total;
        }
    EXPECT_EQ(total, static_cast<size_t>(processes * threads * operations));

    // Exactly the twenty item files, each whole.
    std::set<std::string> expected;
    for (int i = 0; i < stress::ids; ++i) expected.insert(lib::item_file_name(stress::id_of(i)));
    std::set<std::string> names;
    for (const auto& name : f.names()) names.insert(name);
    EXPECT_EQ(names, expected);
    for (int i = 0; i < stress::ids; ++i) {
        auto item = lib::read_item_file(f.file(lib::item_file_name(stress::id_of(i))));
        ASSERT_TRUE(item) << stress::id_of(i) << ":\n" << f.text(lib::item_file_name(stress::id_of(i)));
        EXPECT_EQ(item->id, stress::id_of(i));
        check_item(i, *item, by_id[i]);
    }
    EXPECT_EQ(lib::list_all_items().size(), static_cast<size_t>(stress::ids));
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The address-sanitizer build looks for memory faults, at many times the cost of an operation.
constexpr int operations = 500;
#else
constexpr int operations = 2000;
#endif

TEST(LibraryStress, ManyProcessesAndThreadsLoseNothing) { run_stress(STRESS_WORKER, 8, 4, operations); }

#ifdef STRESS_WORKER_TSAN
// The same writers built with ThreadSanitizer; a race report makes a worker fail.
// Fewer operations per thread: each one costs several times as much under the sanitizer.
TEST(LibraryStress, ManyProcessesAndThreadsUnderThreadSanitizer) { run_stress(STRESS_WORKER_TSAN, 8, 4, 500); }
#endif
