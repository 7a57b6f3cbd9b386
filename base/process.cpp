/*
 * Starts child programs, carries data over their standard streams and collects how they ended.
 * Process::spawn() prepares pipes, arguments and environment, then starts the child through
 * posix_spawn or, for end_with_parent, through a fork of its own. The Process it returns owns our
 * pipe ends and the duty to wait; a pid is given up once waited for, because the system may then
 * reuse the number. run() chains spawn, drain and wait, while start_detached() passes the waiting
 * to a thread.
 */
#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/file.hpp"

extern char** environ;

namespace base {
namespace {

// Setting -1 makes a second call do nothing; closing the old number again could hit a descriptor
// opened since.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Index 0 is the reading end and 1 the writing end, also for a socket pair. Ends left at -1 were
// not opened or were handed over, and the destructor skips them.
struct Pipe {
    int fds[2] = {-1, -1};
    ~Pipe() {
        close_fd(fds[0]);
        close_fd(fds[1]);
    }
};

// Exit code 3 gives {true, 3}, an end by SIGKILL gives {false, 9}. Any other state gives the
// defaults, which don't count as success.
ExitStatus decode(int status) {
    if (WIFEXITED(status)) return {true, WEXITSTATUS(status)};
    if (WIFSIGNALED(status)) return {false, WTERMSIG(status)};
    return {};
}

// Inherited entries that are overridden or unset are dropped before the new ones are appended, so
// an override doesn't leave the old entry beside it. A name in both lists ends up set, since the
// additions come last.
std::vector<std::string> build_environment(const SpawnOptions& options) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        std::string_view name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [k, v] : options.environment) replaced = replaced || k == name;
        for (const auto& k : options.unset_environment) replaced = replaced || k == name;
        if (!replaced) env.emplace_back(entry);
    }
    for (const auto& [k, v] : options.environment) env.push_back(k + "=" + v);
    return env;
}

}  // namespace

bool process_running(pid_t pid) {
    // kill() takes 0 and negative numbers as process groups, so they must not reach it.
    if (pid <= 0) return false;
    // Signal 0 sends nothing and only checks the target. EPERM means that the process exists but
    // belongs to another user; a finished child not yet waited for also counts as running.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::optional<pid_t> writer_pid(std::string_view name, std::string_view tag) {
    // The last occurrence counts, so a tag that also appears earlier in the name does no harm.
    const size_t at = name.rfind(tag);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = name.substr(at + tag.size());
    const size_t end = rest.find('-');
    const std::string_view digits = rest.substr(0, end);
    // Nine digits reach at most 999999999, which fits a 32-bit pid_t, so the sum below can't
    // overflow. With no "-" after the tag, the digits run to the end of the name.
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    pid_t pid = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

void ignore_sigpipe() {
    static std::once_flag once;
    // The setting holds for the whole process: a write to a pipe without a reader then fails with
    // EPIPE, which drain() handles. Ignored signals stay ignored across exec, which is why both
    // ways of starting a child reset them.
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

int enlarge_pipe(int fd, int bytes) {
    int size = ::fcntl(fd, F_SETPIPE_SZ, bytes);
    // If 1048576 is refused, this tries 524288, 262144, 131072 and 65536 and stops at the first
    // one granted.
    if (size < 0) {
        // Unprivileged processes are capped by /proc/sys/fs/pipe-max-size: try halves.
        for (int b = bytes / 2; b >= 65536 && size < 0; b /= 2) size = ::fcntl(fd, F_SETPIPE_SZ, b);
    }
    // The kernel may round a request up, so the size it reports is returned. When no request
    // worked this is the present size, or -1 if that can't be read either.
    return size < 0 ? ::fcntl(fd, F_GETPIPE_SZ) : size;
}

Process::Process(Process&& o) noexcept : pid_(o.pid_), in_(o.in_), out_(o.out_), err_(o.err_) {
    // The emptied source must neither close these descriptors nor wait for this child when it is
    // destroyed.
    o.pid_ = -1;
    o.in_ = o.out_ = o.err_ = -1;
}

Process& Process::operator=(Process&& o) noexcept {
    if (this != &o) {
        // The destructor closes the old streams and waits for the old child, so assigning over a
        // running one can block. The move constructor is noexcept, so the object can't be left
        // destroyed halfway.
        this->~Process();
        new (this) Process(std::move(o));
    }
    return *this;
}

Process::~Process() {
    // Closed before the wait: a child reading its input then sees the end, and one stuck writing
    // to us gets an error, where it would otherwise hold up the wait for good.
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
    if (pid_ > 0) (void)wait();
}

void Process::close_input() { close_fd(in_); }
void Process::close_output() { close_fd(out_); }
void Process::close_errors() { close_fd(err_); }

void Process::kill(int signal) {
    // After wait() or release() pid_ is -1, so a signal can't reach a stranger that got the same
    // number.
    if (pid_ > 0) ::kill(pid_, signal);
}

void Process::release() { pid_ = -1; }

// Blocks until the child ends and works once per child. An interrupted wait is repeated; another
// error also gives up the pid, so the destructor doesn't try again.
Result<ExitStatus> Process::wait() {
    if (pid_ <= 0) return fail("no process to wait for");
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            int code = errno;
            pid_ = -1;
            return fail(os_error_text(code));
        }
    }
    pid_ = -1;
    return decode(status);
}

namespace {

// posix_spawn can't ask for the parent-death signal, so this child is forked and set up by hand
// with the same routing. Between fork and exec only async-signal-safe calls; a failed exec is
// told through a close-on-exec pipe.
Result<pid_t> spawn_ending_with_parent(const SpawnOptions& options, std::vector<char*>& argv,
                                       std::vector<char*>& envp, Pipe& in, Pipe& out, Pipe& err, bool search) {
    // The child writes its errno here when a step fails. A successful exec closes the writing end
    // instead, so the parent reads either a whole int or the end of the pipe.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    // Taken before the fork so that the child can tell whether it has already been given another
    // parent.
    const pid_t parent = ::getpid();
    const char* cwd = options.cwd ? options.cwd->c_str() : nullptr;
    const pid_t pid = ::fork();
    if (pid < 0) {
        int code = errno;
        ::close(report[0]);
        ::close(report[1]);
        return fail(os_error_text(code));
    }
    if (pid == 0) {
        // _exit skips exit handlers and the flushing of stdio buffers, both of which are copies of
        // the parent's.
        auto die = [&](int code) {
            (void)!::write(report[1], &code, sizeof code);
            ::_exit(127);
        };
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) die(errno);
        // The parent may have gone before the request was made.
        if (::getppid() != parent) ::_exit(127);
        if (options.new_session) ::setsid();
        struct sigaction plain{};
        plain.sa_handler = SIG_DFL;
        // exec resets handlers but keeps ignored signals, SIGPIPE among them. The calls for
        // SIGKILL and SIGSTOP fail, which doesn't matter as those can't be changed.
        for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &plain, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // dup2 leaves close-on-exec off on the copy, so the standard stream survives exec while
        // the original end closes. Inherit matches neither branch and keeps our stream.
        auto route = [&](Stdio how, int target, Pipe& p, bool child_reads) {
            if (how == Stdio::Pipe || how == Stdio::Socket) {
                if (::dup2(p.fds[child_reads ? 0 : 1], target) < 0) die(errno);
            } else if (how == Stdio::Null) {
                int fd = ::open("/dev/null", child_reads ? O_RDONLY : O_WRONLY);
                if (fd < 0 || ::dup2(fd, target) < 0) die(errno);
                // When the target number was free, open() may return it directly; closing it then
                // would undo the redirection.
                if (fd != target) ::close(fd);
            }
        };
        route(options.input, 0, in, true);
        route(options.output, 1, out, false);
        route(options.errors, 2, err, false);
        // Done before exec, so a relative program path with a slash is resolved from the new
        // directory.
        if (cwd && ::chdir(cwd) != 0) die(errno);
        // Everything else closes on exec (ours are all O_CLOEXEC); the report pipe must.
        const int keep = report[1];
        // With the report pipe at 9, this closes 3 to 8 and the call after it closes 10 and up.
        for (int fd = 3; fd < keep; ++fd) ::close(fd);
        ::close_range(keep + 1, ~0U, 0);
        if (search) ::execvpe(argv[0], argv.data(), envp.data());
        else ::execve(argv[0], argv.data(), envp.data());
        // Reached only when exec failed, as a successful one doesn't return.
        die(errno);
    }
    ::close(report[1]);
    // Our own writing end had to be closed first, or the read below would not see the end of the
    // pipe. The read holds the caller until the child has executed or failed.
    int code = 0;
    ssize_t n;
    while ((n = ::read(report[0], &code, sizeof code)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == ssize_t(sizeof code)) {
        // No Process exists for this child yet, so it is collected here before the error is
        // returned.
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return fail(os_error_text(code));
    }
    return pid;
}

}  // namespace

Result<Process> Process::spawn(const SpawnOptions& options) {
    ignore_sigpipe();
    Pipe in, out, err;
    // Null and Inherit need no descriptors and succeed at once. Close-on-exec is set at creation
    // so that a child started by another thread in the same moment doesn't keep an end open past
    // its exec and delay the end of the stream.
    auto make = [](Stdio how, Pipe& p) {
        if (how == Stdio::Pipe) return ::pipe2(p.fds, O_CLOEXEC) == 0;
        if (how != Stdio::Socket) return true;
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p.fds) != 0) return false;
        // As much in flight as the system lets a socket hold (it caps the sizes asked for).
        const int size = 8 << 20;
        for (int fd : p.fds)
            for (int option : {SO_SNDBUF, SO_RCVBUF}) ::setsockopt(fd, SOL_SOCKET, option, &size, sizeof size);
        return true;
    };
    if (!make(options.input, in) || !make(options.output, out) || !make(options.errors, err))
        return fail(os_error_text(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions are only recorded here; the child carries them out in the order added.
    auto route = [&](Stdio how, int target, Pipe& p, bool child_reads) {
        if (how == Stdio::Pipe || how == Stdio::Socket)
            posix_spawn_file_actions_adddup2(&actions, p.fds[child_reads ? 0 : 1], target);
        else if (how == Stdio::Null)
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", child_reads ? O_RDONLY : O_WRONLY, 0);
    };
    route(options.input, 0, in, true);
    route(options.output, 1, out, false);
    route(options.errors, 2, err, false);
    // Has to follow the dup2 actions, since closing from 3 up earlier would take away the pipe
    // ends they copy.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Gives the child default signal handling and an empty mask, whatever this process ignores or
    // blocks.
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);

    std::vector<std::string> env = build_environment(options);
    std::vector<char*> envp;
    // envp and argv only point into the strings of env and args, so those vectors must stay
    // unchanged until the child has started. Both pointer lists end with a null.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args;
    args.push_back(options.program);
    args.insert(args.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    // "ffmpeg" is looked up in PATH, "./ffmpeg" is used as a path. The search uses this process's
    // PATH, even if the options give the child another.
    bool search = options.program.find('/') == std::string::npos;
    if (options.end_with_parent) {
        // The forked child does its own setup, so both objects are freed before TRY can return
        // early.
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        pid = TRY(spawn_ending_with_parent(options, argv, envp, in, out, err, search));
    } else {
        int rc = search ? posix_spawnp(&pid, options.program.c_str(), &actions, &attr, argv.data(), envp.data())
                        : posix_spawn(&pid, options.program.c_str(), &actions, &attr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        // posix_spawn returns the error number itself; errno isn't the place to look.
        if (rc != 0) return fail(os_error_text(rc));
    }

    Process p;
    p.pid_ = pid;
    auto ours = [](Stdio how) { return how == Stdio::Pipe || how == Stdio::Socket; };
    // The swap leaves -1 in the local Pipe, whose destructor then closes just the child's end.
    // Were that end kept open here, reading the output would not come to an end when the child
    // exits.
    if (ours(options.input)) std::swap(p.in_, in.fds[1]);
    if (ours(options.output)) std::swap(p.out_, out.fds[0]);
    if (ours(options.errors)) std::swap(p.err_, err.fds[0]);
    return p;
}

Result<pid_t> start_detached(const SpawnOptions& options) {
    Process p = TRY(Process::spawn(options));
    pid_t pid = p.pid();
    // Released before the thread starts, so that p's destructor doesn't wait as well. It still
    // closes any pipes when this function returns, so just the pid is left to the caller.
    p.release();
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the child is left unwaited rather than blocking the caller.
    }
    return pid;
}

Drained drain(Process& p, const OutputSink& on_output, std::string_view input) {
    Drained drained;
    size_t fed = 0;
    // Lets a child that reads to the end of its input go on at once.
    if (p.input_fd() >= 0 && input.empty()) p.close_input();
    char buf[65536];
    // A closed stream reads as -1 and drops out of the list built on each round; the loop ends
    // when none is left.
    while (p.output_fd() >= 0 || p.errors_fd() >= 0 || p.input_fd() >= 0) {
        pollfd fds[3];
        int n = 0;
        if (p.output_fd() >= 0) fds[n++] = {p.output_fd(), POLLIN, 0};
        if (p.errors_fd() >= 0) fds[n++] = {p.errors_fd(), POLLIN, 0};
        if (p.input_fd() >= 0) fds[n++] = {p.input_fd(), POLLOUT, 0};
        if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR) continue;
            drained.failure = os_error_text(errno);
            return drained;
        }
        for (int i = 0; i < n; ++i) {
            // revents can also hold POLLHUP or POLLERR, which were not asked for; the read or
            // write below then finds the end or the error.
            if (!fds[i].revents) continue;
            int fd = fds[i].fd;
            if (fd == p.input_fd()) {
                ssize_t w = ::write(fd, input.data() + fed, std::min<size_t>(input.size() - fed, 65536));
                // A write may take less than offered, so fed marks where the next one starts. If
                // 100000 bytes are taken in full, that is 65536 and then 34464.
                if (w > 0) fed += static_cast<size_t>(w);
                // A child that stops reading is given no more.
                if (w < 0 && errno != EINTR && errno != EAGAIN) fed = input.size();
                if (fed >= input.size()) p.close_input();
                continue;
            }
            const bool output = fd == p.output_fd();
            ssize_t r = ::read(fd, buf, sizeof buf);
            if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // An error on the output ends the drain, while one on the errors falls through and
            // closes that pipe like a normal end.
            if (r < 0 && output) {
                drained.failure = os_error_text(errno);
                return drained;
            }
            if (r <= 0) {
                if (output) p.close_output();
                else p.close_errors();
                continue;
            }
            // The view points into buf, which the next read overwrites, so the sink must copy what
            // it wants to keep.
            if (output) on_output(std::string_view(buf, static_cast<size_t>(r)));
            else drained.errors.append(buf, static_cast<size_t>(r));
        }
    }
    return drained;
}

Result<RunOutput> run(const RunOptions& options) {
    // Waited for right here, so it may end with this thread.
    Process p = TRY(Process::spawn({.program = options.program,
                                    .arguments = options.arguments,
                                    .input = options.input ? Stdio::Pipe : Stdio::Null,
                                    .cwd = options.cwd,
                                    .environment = options.environment,
                                    .unset_environment = {},
                                    .end_with_parent = true}));
    RunOutput result;
    Drained drained = drain(p, [&](std::string_view piece) { result.output.append(piece); },
                            options.input ? std::string_view(*options.input) : std::string_view());
    result.errors = std::move(drained.errors);
    // What could be read is the answer; the child's end is waited for all the same.
    p.close_input();
    // After a drain that stopped early the child may still be writing; closing our end makes that
    // write fail, where a full pipe would keep the wait from ending. After a complete drain these
    // calls do nothing.
    p.close_output();
    p.close_errors();
    // A non-zero exit code is not an error here; the caller finds it in result.status.
    result.status = TRY(p.wait());
    return result;
}

}  // namespace base
