/*
 * Checks that a sweep of the library removes temporaries whose writing process has ended and
 * leaves the rest alone. The writer's process id is part of a temporary's name, so the tests build
 * names from the id of a finished child and from their own running process, sweep once and look at
 * what remains. A second test checks how the id is read out of such a name.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "app/store/leftovers.hpp"
#include "base/process.hpp"
#include "store_test_support.hpp"

namespace fs = std::filesystem;
using namespace vesperlark;

namespace {

// The id of a process that has ended: one started and waited for.
pid_t gone_pid() {
    auto p = base::Process::spawn({.program = "true"});
    EXPECT_TRUE(p);
    // Waiting reaps the child. Until then an ended process keeps its id and can still look alive
    // to anyone asking about it.
    pid_t pid = p->pid();
    (void)p->wait();
    return pid;
}

}  // namespace

TEST(Leftovers, OnlyTemporariesWhoseWriterIsGoneAreSwept) {
    fs::path library = store_test::make_temp_dir("leftovers");
    fs::path take = library / "2025-03-07 14.05.09";
    fs::create_directories(take);
    const pid_t gone = gone_pid();
    const pid_t alive = ::getpid();
    auto file = [](const fs::path& path) { std::ofstream(path) << "x"; };

    struct Case {
        fs::path path;
        bool folder;
        bool stays;
    };
    // A temporary must have a leading dot, a known tag and a writer's id. "notes.tmp-12-3" has no
    // dot and ".recording" has no id, so both stay.
    const Case cases[] = {
        {take / fmt::format(".project.json.tmp-{}-1f-0", gone), false, false},
        {take / fmt::format(".events.json.tmp-{}-2a-3", gone), false, false},
        {take / fmt::format(".transcript.json.tmp-{}-2a-3", gone), false, false},
        {take / fmt::format(".recording-{}", gone), false, false},
        {library / fmt::format(".demo.mp4.exporting-{}-3c-0.mp4", gone), false, false},
        {library / fmt::format(".importing-{}-0", gone), true, false},
        // A writer still running keeps its temporaries.
        {take / fmt::format(".project.json.tmp-{}-1f-0", alive), false, true},
        {library / fmt::format(".demo.mp4.exporting-{}-3c-0.mp4", alive), false, true},
        {library / fmt::format(".importing-{}-0", alive), true, true},
        // Not ours, or the take's own files.
        {take / "screen.mov", false, true},
        {take / "project.json", false, true},
        {take / ".recording", false, true},
        {take / "notes.tmp-12-3", false, true},
        {library / ".hidden", true, true},
        {library / "demo.mp4", false, true},
    };
    for (const Case& c : cases) {
        if (c.folder) {
            // The folder is given a file because an abandoned import is removed with its contents;
            // removing an empty folder would prove less.
            fs::create_directories(c.path);
            file(c.path / "screen.mov");
        } else {
            file(c.path);
        }
    }
    store::sweep_leftovers(library);
    for (const Case& c : cases) EXPECT_EQ(fs::exists(c.path), c.stays) << c.path;
    fs::remove_all(library);
}

// The id is the number right after the tag, up to the next dash.
TEST(Leftovers, TheWritersIdIsReadFromTheName) {
    struct Case {
        std::string name;
        std::string tag;
        std::optional<pid_t> pid;
    };
    // In ".a.tmp-b.json.tmp-17-0-0" the tag occurs twice and the first is followed by a letter, so
    // the id 17 comes from the later one. "--1" must not be read as minus one, because a negative
    // id names no single process.
    const Case cases[] = {
        {".project.json.tmp-4242-1f-0", ".tmp-", 4242},
        {".a.tmp-b.json.tmp-17-0-0", ".tmp-", 17},
        {".demo.mp4.exporting-9-ab-2.mp4", ".exporting-", 9},
        {".importing-31-4", ".importing-", 31},
        {".project.json.tmp--1-0", ".tmp-", std::nullopt},
        {".project.json.tmp-x1-0", ".tmp-", std::nullopt},
        {"project.json", ".tmp-", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(base::writer_pid(c.name, c.tag), c.pid) << c.name;
}
