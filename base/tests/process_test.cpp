#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "base/process.hpp"
#include "base/tests/support/eventually.hpp"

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

// The drain behind every reader of a child: pieces reach the sink in order while the errors
// fill up too, non-blocking pipes (read until they would block) included.
TEST(Process, DrainHandsEveryPieceOverInOrder) {
    for (bool non_blocking : {false, true}) {
        auto spawned = base::Process::spawn({.program = "sh",
                                             .arguments = {"-c", "seq 1 400000; seq 1 200000 >&2; seq 400001 600000"},
                                             .input = base::Stdio::Pipe});
        ASSERT_TRUE(spawned.has_value());
        base::Process p = std::move(*spawned);
        if (non_blocking) {
            for (int fd : {p.output_fd(), p.errors_fd()}) ASSERT_EQ(::fcntl(fd, F_SETFL, O_NONBLOCK), 0);
        }
        std::string output;
        size_t pieces = 0;
        base::Drained drained = base::drain(p, [&](std::string_view piece) {
            output.append(piece);
            ++pieces;
        });
        EXPECT_FALSE(drained.failure.has_value());
        EXPECT_EQ(p.input_fd(), -1) << "nothing to feed closes the input at once";
        auto status = p.wait();
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(status->success());
        auto expected = base::run({.program = "seq", .arguments = {"1", "600000"}});
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(output, expected->output) << non_blocking;
        EXPECT_GT(pieces, 1u);
        auto expected_errors = base::run({.program = "seq", .arguments = {"1", "200000"}});
        ASSERT_TRUE(expected_errors.has_value());
        EXPECT_EQ(drained.errors, expected_errors->output) << non_blocking;
    }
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

// A child's output through a socket pair: every byte, in order, to its end; and a child that
// writes on after we stop reading ends as it would at a pipe, rather than waiting for us.
TEST(Process, OutputThroughASocketIsWholeAndEnds) {
    const std::string expected = base::run({.program = "seq", .arguments = {"1", "1500000"}})->output;
    ASSERT_GT(expected.size(), 10u << 20);
    auto p = base::Process::spawn({.program = "seq", .arguments = {"1", "1500000"}, .output = base::Stdio::Socket,
                                   .errors = base::Stdio::Null});
    ASSERT_TRUE(p.has_value());
    std::string got;
    std::string chunk(1 << 20, '\0');
    for (ssize_t n; (n = ::read(p->output_fd(), chunk.data(), chunk.size())) != 0;) {
        ASSERT_GT(n, 0) << errno;
        got.append(chunk.data(), size_t(n));
    }
    EXPECT_TRUE(got == expected);
    EXPECT_TRUE(p->wait()->success());

    auto endless = base::Process::spawn({.program = "yes", .output = base::Stdio::Socket, .errors = base::Stdio::Null});
    ASSERT_TRUE(endless.has_value());
    ASSERT_GT(::read(endless->output_fd(), chunk.data(), chunk.size()), 0);
    endless->close_output();
    const auto status = endless->wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_FALSE(status->success());
}

TEST(Process, EnvironmentAndWorkingFolder) {
    auto r = base::run({.program = "sh", .arguments = {"-c", "printf '%s %s' \"$VL_TEST\" \"$(pwd)\""}, .cwd = "/tmp",
                        .environment = {{"VL_TEST", "yes"}}});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->output, "yes /tmp");
}

TEST(Process, ADetachedProgramRunsOnAndIsReapedWhenItEnds) {
    std::string dir = ::testing::TempDir() + "detached-" + std::to_string(::getpid());
    std::string mark = dir + "-mark";
    ::unlink(mark.c_str());
    // It waits for us to let it end, so the start can't have waited for it.
    std::string go = dir + "-go";
    ::unlink(go.c_str());
    auto pid = base::start_detached({.program = "sh",
                                     .arguments = {"-c", "while [ ! -e \"$1\" ]; do sleep 0.02; done; : > \"$2\"",
                                                   "sh", go, mark},
                                     .output = base::Stdio::Null,
                                     .errors = base::Stdio::Null});
    ASSERT_TRUE(pid.has_value()) << pid.error().message;
    EXPECT_EQ(::kill(*pid, 0), 0);
    EXPECT_NE(::access(mark.c_str(), F_OK), 0);
    int fd = ::open(go.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Once it has ended, its waiting thread takes it: the id is no process any more, not even
    // a finished one waiting to be collected.
    EXPECT_TRUE(base::testing::eventually([&] { return ::kill(*pid, 0) != 0 && errno == ESRCH; }));
    EXPECT_EQ(::access(mark.c_str(), F_OK), 0);
    ::unlink(mark.c_str());
    ::unlink(go.c_str());
}

TEST(Process, ADetachedProgramThatIsMissingIsAnError) {
    auto pid = base::start_detached({.program = "/nonexistent/program"});
    ASSERT_FALSE(pid.has_value());
    EXPECT_EQ(pid.error().message, "No such file or directory (os error 2)");
}

namespace {

// The signal a child of ours ended by (0 when it exited by itself), once it has ended; none
// when it is still running after two minutes (only so that a failing test ends), and then it
// is killed.
std::optional<int> ending_signal(pid_t pid) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        if (got < 0 && errno != EINTR) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    (void)::waitpid(pid, nullptr, 0);
    return std::nullopt;
}

}  // namespace

// A worker such as ffmpeg, started to end with the thread that waits for it, never outlives it:
// not when that thread ends without waiting, and not when the whole program is killed.
TEST(Process, AChildThatEndsWithItsParentEndsWhenTheStartingThreadEnds) {
    pid_t child = -1;
    std::thread([&] {
        auto started = base::Process::spawn({.program = "sleep", .arguments = {"1000"}, .end_with_parent = true});
        ASSERT_TRUE(started) << started.error().message;
        child = started->pid();
        started->release();
    }).join();
    ASSERT_GT(child, 0);
    EXPECT_EQ(ending_signal(child), SIGKILL);
}

TEST(Process, AChildThatEndsWithItsParentEndsWhenTheProgramIsKilled) {
    // The killed program's children come to us, so that we can see how they end.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        ::close(report[0]);
        auto started = base::Process::spawn({.program = "sleep", .arguments = {"1000"}, .end_with_parent = true});
        const pid_t pid = started ? started->pid() : -1;
        if (::write(report[1], &pid, sizeof pid) != ssize_t(sizeof pid)) ::_exit(1);
        while (true) ::pause();
    }
    ::close(report[1]);
    pid_t child = -1;
    const bool told = ::read(report[0], &child, sizeof child) == ssize_t(sizeof child);
    ::close(report[0]);
    ::kill(program, SIGKILL);
    EXPECT_EQ(ending_signal(program), SIGKILL);
    ASSERT_TRUE(told && child > 0) << "the program couldn't start its child";
    // Reaped above, so its child is ours now (or was ended before it came to us).
    EXPECT_EQ(ending_signal(child), SIGKILL);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}
