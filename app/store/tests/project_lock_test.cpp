// The lock every writer of a take's project.json takes, held against another process (flock(1)
// from util-linux) and against another descriptor of this one.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "app/store/project_lock.hpp"
#include "base/file.hpp"
#include "base/process.hpp"
#include "store_test_support.hpp"

namespace fs = std::filesystem;
using namespace vesperlark;
using namespace std::chrono_literals;

namespace {

// Reads the child's output up to and including its first line feed.
std::string first_line(base::Process& process) {
    std::string line;
    char c;
    while (::read(process.output_fd(), &c, 1) == 1) {
        line += c;
        if (c == '\n') break;
    }
    return line;
}

}  // namespace

TEST(ProjectLock, OneWriterAtATime) {
    fs::path folder = store_test::make_temp_dir("project-lock");
    fs::path project = folder / "project.json";
    std::ofstream(project) << "{}";
    // Made on first use, beside the project, for this user alone.
    ASSERT_TRUE(store::lock_project(project, 50ms).has_value());
    EXPECT_EQ(store::project_lock_path(project), folder / "project.json.lock");
    struct stat st{};
    ASSERT_EQ(::stat(store::project_lock_path(project).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Another process holds it until its input ends.
    auto holder = base::Process::spawn({.program = "flock",
                                        .arguments = {"--exclusive", store::project_lock_path(project).string(), "-c",
                                                      "echo held; cat >/dev/null"},
                                        .input = base::Stdio::Pipe});
    ASSERT_TRUE(holder.has_value()) << holder.error().message;
    ASSERT_EQ(first_line(*holder), "held\n");
    auto refused = store::lock_project(project, 300ms);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "another edit of this take held project.json for more than 0.3 s");
    holder->close_input();
    ASSERT_TRUE(holder->wait().value().success());

    {
        auto taken = store::lock_project(project, 300ms);
        ASSERT_TRUE(taken.has_value()) << taken.error().message;
        // A second descriptor, even in this process, waits for the first.
        EXPECT_FALSE(store::lock_project(project, 50ms).has_value());
        store::ProjectLock moved = std::move(*taken);
        EXPECT_FALSE(store::lock_project(project, 50ms).has_value()) << "a moved lock is still held";
    }
    EXPECT_TRUE(store::lock_project(project, 50ms).has_value()) << "let go with its owner";

    fs::remove_all(folder);
}

TEST(ProjectLock, WhereNoLockFileCanBeMade) {
    fs::path folder = store_test::make_temp_dir("project-lock");
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string error;
    };
    const Case cases[] = {
        {"a removed take folder", [&] { fs::remove_all(folder / "take"); }, base::os_error_text(ENOENT)},
        // A link planted in its place is never followed, so nothing is made where it points.
        {"a link in the lock's place",
         [&] {
             fs::create_directories(folder / "take");
             fs::create_symlink(folder / "elsewhere", folder / "take" / "project.json.lock");
         },
         base::os_error_text(ELOOP)},
    };
    for (const auto& c : cases) {
        c.arrange();
        auto lock = store::lock_project(folder / "take" / "project.json", 50ms);
        ASSERT_FALSE(lock.has_value()) << c.what;
        EXPECT_EQ(lock.error().message, c.error) << c.what;
    }
    EXPECT_FALSE(fs::exists(folder / "elsewhere"));
    fs::remove_all(folder);
}
