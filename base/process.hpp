#pragma once
// Running other programs: always an argument vector (posix_spawn, never a shell), standard
// input /dev/null unless fed, no inherited descriptors beyond the three standard ones, and
// SIGPIPE ignored in this process so that a child that goes away never kills us.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace base {

// Socket: a Unix stream socket pair in place of a pipe, for a stream of many megabytes a
// second (a decoder's raw frames): the kernel hands a writer's pieces over whole instead of
// both sides taking the pipe's lock for every page, in less than half a pipe's kernel time.
enum class Stdio { Null, Pipe, Inherit, Socket };

struct SpawnOptions {
    std::string program;                // a path, or a bare name looked up in PATH
    std::vector<std::string> arguments;  // without the program itself
    Stdio input = Stdio::Null;
    Stdio output = Stdio::Pipe;
    Stdio errors = Stdio::Pipe;
    std::optional<std::filesystem::path> cwd;
    std::vector<std::pair<std::string, std::string>> environment;  // set on top of ours
    std::vector<std::string> unset_environment;
    bool new_session = false;  // detached from our session and terminal (setsid)
    // The kernel ends the child (SIGKILL) when the thread that started it ends, the process
    // included, however it ends: for workers such as ffmpeg that must not outlive a killed
    // program. Only for a child that the starting thread waits for.
    bool end_with_parent = false;
};

struct ExitStatus {
    bool exited = false;  // ended by itself (else by a signal)
    int code = -1;        // exit code when exited, else the signal number
    bool success() const { return exited && code == 0; }
};

class Process {
public:
    Process() = default;
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    // Waits for the child unless it was waited for or released.
    ~Process();

    static Result<Process> spawn(const SpawnOptions& options);

    pid_t pid() const { return pid_; }
    // Pipes to the child's standard streams (-1 when not piped). Closing is the caller's
    // choice; close_input() ends the child's input.
    int input_fd() const { return in_; }
    int output_fd() const { return out_; }
    int errors_fd() const { return err_; }
    void close_input();
    void close_output();
    void close_errors();

    void kill(int signal);
    Result<ExitStatus> wait();
    // Leaves the child running; nothing waits for it.
    void release();

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
};

struct RunOptions {
    std::string program;
    std::vector<std::string> arguments;
    std::optional<std::string> input;  // fed on standard input, then closed; /dev/null when absent
    std::optional<std::filesystem::path> cwd;
    std::vector<std::pair<std::string, std::string>> environment;
};

struct RunOutput {
    ExitStatus status;
    std::string output;
    std::string errors;
};

// What a drain does with each piece of a child's standard output, as it arrives.
using OutputSink = std::function<void(std::string_view piece)>;

struct Drained {
    std::string errors;                  // the child's standard error as far as it was read
    std::optional<std::string> failure;  // why the output couldn't be read to its end
};

// Feeds `input` to the child's standard input (closing it once all is written, or at once when
// there is nothing to write) while reading its standard output into `on_output` and its standard
// error together, until every pipe it was given has ended, so that no full pipe ever holds the
// child up. Each pipe is closed as it ends. A failed read of the errors only loses that text; a
// failed wait or read of the output stops the drain with `failure` set, its pipes left open.
Drained drain(Process& process, const OutputSink& on_output, std::string_view input = {});

// Runs the program to its end, feeding its input and draining its output and errors together
// so that no full pipe ever blocks it. Fails only when the program can't be started.
Result<RunOutput> run(const RunOptions& options);

// Starts the program and leaves it running (a person's file manager, another application): a
// thread of its own waits for its end, so that no finished child is left behind. Gives its
// process id; fails only when it can't be started.
Result<pid_t> start_detached(const SpawnOptions& options);

// Makes a pipe larger (F_SETPIPE_SZ) as far as the system allows; returns the new size.
int enlarge_pipe(int fd, int bytes);

void ignore_sigpipe();

// Whether a process of that id is running (ours or another user's). A temporary whose name
// carries the id of a writer that isn't running any more is a leftover.
bool process_running(pid_t pid);

// The writer's process id in the name of one of our temporaries: the digits right after `tag`
// and before the next "-" (".project.json.tmp-4242-1f-0" with ".tmp-" gives 4242); none
// when the name has no such part.
std::optional<pid_t> writer_pid(std::string_view name, std::string_view tag);

}  // namespace base
