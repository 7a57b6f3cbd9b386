#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "base/process.hpp"

TEST(Process, CapturesOutputErrorsAndStatus) {
    auto r = base::run({.program = "sh", .arguments = {"-c", "printf out; printf err >&2; exit 3"}});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->output, "out");
    EXPECT_EQ(r->errors, "err");
    EXPECT_TRUE(r->status.exited);
    EXPECT_EQ(r->status.code, 3);
}

TEST(Process, ArgumentsAreNeverInterpretedByAShell) {
    auto r = base::run({.program = "printf", .arguments = {"%s|", "a b", "$(echo x)", "; rm -rf /"}});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->output, "a b|$(echo x)|; rm -rf /|");
}

TEST(Process, StandardInputIsEmptyUnlessFed) {
    auto empty = base::run({.program = "cat"});
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->output, "");
    std::string big(5 << 20, 'x');
    auto fed = base::run({.program = "cat", .input = big});
    ASSERT_TRUE(fed.has_value());
    EXPECT_EQ(fed->output.size(), big.size());
}

TEST(Process, LargeOutputOnBothStreamsNeverDeadlocks) {
    auto r = base::run({.program = "sh",
                        .arguments = {"-c", "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2; "
                                            "head -c 3000000 /dev/zero"}});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->output.size(), 6000000u);
    EXPECT_EQ(r->errors.size(), 3000000u);
}

TEST(Process, MissingProgramIsAnError) {
    auto r = base::run({.program = "/nonexistent/program"});
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message.find("No such file or directory"), std::string::npos);
}

TEST(Process, NoDescriptorIsInherited) {
    int fd = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(fd, 0);
    auto r = base::run({.program = "sh", .arguments = {"-c", "ls /proc/self/fd | wc -l"}});
    ::close(fd);
    ASSERT_TRUE(r.has_value());
    // 0, 1, 2 and the descriptor ls opens for the listing.
    EXPECT_EQ(std::stoi(r->output), 4);
}

TEST(Process, AChildThatStopsReadingNeverKillsUs) {
    auto p = base::Process::spawn({.program = "head", .arguments = {"-c", "1"}, .input = base::Stdio::Pipe});
    ASSERT_TRUE(p.has_value());
    std::string chunk(1 << 16, 'x');
    ssize_t last = 0;
    for (int i = 0; i < 64 && last >= 0; ++i) last = ::write(p->input_fd(), chunk.data(), chunk.size());
    EXPECT_LT(last, 0);
    EXPECT_EQ(errno, EPIPE);
    p->close_input();
    auto status = p->wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->success());
}

TEST(Process, EnvironmentAndWorkingFolder) {
    auto r = base::run({.program = "sh", .arguments = {"-c", "printf '%s %s' \"$VL_TEST\" \"$(pwd)\""}, .cwd = "/tmp",
                        .environment = {{"VL_TEST", "yes"}}});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->output, "yes /tmp");
}
