#include "app/mcp/server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/mcp/call_cancel.hpp"
#include "app/mcp/dispatch.hpp"
#include "app/mcp/tools.hpp"
#include "app/version.hpp"
#include "base/unicode.hpp"
#include "base/work_to_end.hpp"

namespace vesperlark::mcp {

namespace {

constexpr std::string_view kInstructions =
    "Vesperlark turns screen recordings into polished videos: the camera zooms in where the person clicked, the "
    "cursor is redrawn smooth, and the recording sits on a styled background. Each recording is a take: a take "
    "argument is its name as list_takes gives it (its folder's name) or its folder's absolute path. Times are "
    "seconds of the recording. A demo: start_recording, drive the app being shown, stop_recording, set_zooms with "
    "suggest, export. Before calling these tools, read the vesperlark skill if one is available: it has the "
    "confirmation rules, defaults and report layouts that these instructions leave out.";

const shellworks::McpServer kServer{
    .name = "vesperlark",
    .version = app_version,
    .instructions = kInstructions,
    .tools = build_mcp_tools,
    .library_tools = true,
};

// One piece of input for the loop: a whole line, or the mark of a line past the bound.
struct Piece {
    std::string line;
    bool too_long = false;
    bool cancelled = false;  // a request the client cancelled while it waited: never handled
};

// Standard input, read on a thread of its own ahead of the loop. Requests are still handled
// one after another; reading ahead only lets the client's cancel, or the end of its input,
// reach the running call while it runs, and a request still waiting be dropped unanswered.
class Input {
public:
    void start() {
        std::thread([this] { read_all(); }).detach();
    }

    // The next piece, in order; none once input has ended (or can't be read) and all is taken.
    std::optional<Piece> next() {
        std::unique_lock lock(mutex_);
        handling_ = false;
        early_cancels_.clear();
        arrived_.wait(lock, [&] { return !pieces_.empty() || ended_; });
        if (pieces_.empty()) return std::nullopt;
        Piece piece = std::move(pieces_.front());
        pieces_.pop_front();
        queued_bytes_ -= piece.line.size();
        handling_ = true;
        taken_.notify_all();
        return piece;
    }

    // Around a tool call. A call that starts after the input ended starts cancelled: nobody is
    // left to read its answer; so does one whose cancel came as its line was taken.
    void begin_call(const base::json::Value& id) {
        std::lock_guard lock(mutex_);
        running_ = id;
        const bool cancelled = std::find(early_cancels_.begin(), early_cancels_.end(), id) != early_cancels_.end();
        call_cancel_flag().store(ended_ || cancelled);
    }
    void end_call() {
        std::lock_guard lock(mutex_);
        running_.reset();
        call_cancel_flag().store(false);
    }

private:
    void read_all() {
        std::string line;
        bool skipping = false;  // inside a line past the bound: its bytes are dropped
        char buf[65536];
        while (true) {
            ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            std::string_view chunk(buf, static_cast<size_t>(n));
            while (!chunk.empty()) {
                size_t nl = chunk.find('\n');
                std::string_view piece = chunk.substr(0, nl);
                if (!skipping) {
                    if (line.size() + piece.size() > kMaxLineBytes) {
                        skipping = true;
                        line.clear();
                        line.shrink_to_fit();
                    } else {
                        line.append(piece);
                    }
                }
                if (nl == std::string_view::npos) break;
                chunk.remove_prefix(nl + 1);
                take({.line = std::move(line), .too_long = skipping});
                skipping = false;
                line.clear();
            }
        }
        // Input that ends in the middle of a line still has that last line handled.
        if (skipping || !line.empty()) take({.line = std::move(line), .too_long = skipping});
        std::lock_guard lock(mutex_);
        ended_ = true;
        if (running_) call_cancel_flag().store(true);
        arrived_.notify_all();
    }

    void take(Piece piece) {
        std::unique_lock lock(mutex_);
        if (auto target = piece.too_long ? std::nullopt : cancelled_request(piece.line)) {
            if (running_ && *running_ == *target) call_cancel_flag().store(true);
            else if (!cancel_waiting(*target) && handling_ && !running_ && early_cancels_.size() < kMaxEarlyCancels)
                early_cancels_.push_back(std::move(*target));
        }
        // A client far ahead of the answers waits, as it did on the pipe, rather than filling memory.
        taken_.wait(lock, [&] { return queued_bytes_ <= kMaxQueuedBytes; });
        queued_bytes_ += piece.line.size();
        pieces_.push_back(std::move(piece));
        arrived_.notify_all();
    }

    // The request the line, the client's notifications/cancelled, is for; none for any other
    // line. The line is handed on all the same: the framing answers it with nothing.
    static std::optional<base::json::Value> cancelled_request(std::string_view line) {
        if (line.find("notifications/cancelled") == std::string_view::npos) return std::nullopt;
        auto message = base::json::parse(line);
        if (!message || !message->is_object() || message->find("id")) return std::nullopt;
        const std::string* method = message->string_at("method");
        const base::json::Value* params = message->find("params");
        if (!method || *method != "notifications/cancelled" || !params || !params->is_object()) return std::nullopt;
        const base::json::Value* request = params->find("requestId");
        if (!request) return std::nullopt;
        return *request;
    }

    // Marks the first waiting request of that id as cancelled; false when none waits. Lines are
    // read for their id only here, when a cancel comes. The start of the session is never
    // cancelled.
    bool cancel_waiting(const base::json::Value& id) {
        for (Piece& waiting : pieces_) {
            if (waiting.too_long || waiting.cancelled || waiting.line.find("\"method\"") == std::string::npos) continue;
            auto message = base::json::parse(waiting.line);
            if (!message || !message->is_object()) continue;
            const base::json::Value* its_id = message->find("id");
            const std::string* method = message->string_at("method");
            if (!its_id || !method || *its_id != id || *method == "initialize") continue;
            waiting.cancelled = true;
            return true;
        }
        return false;
    }

    static constexpr size_t kMaxQueuedBytes = size_t(64) << 20;
    static constexpr size_t kMaxEarlyCancels = 64;

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::condition_variable taken_;
    std::deque<Piece> pieces_;
    size_t queued_bytes_ = 0;
    bool ended_ = false;
    std::optional<base::json::Value> running_;
    // While a line is being handled and before its call begins: the cancels that came then.
    bool handling_ = false;
    std::vector<base::json::Value> early_cancels_;
};

// False for a line that is not UTF-8, which ends the loop unanswered like a read error.
bool handle(const shellworks::McpServer& server, Input& input, std::string_view line) {
    if (!base::is_valid_utf8(line)) return false;
    if (line.ends_with('\r')) line.remove_suffix(1);
    shellworks::LineOutcome outcome = shellworks::mcp_handle_line(server, line);
    switch (outcome.kind) {
        case shellworks::LineOutcome::Kind::Silent: break;
        case shellworks::LineOutcome::Kind::Answer: shellworks::mcp_write_line(outcome.message); break;
        case shellworks::LineOutcome::Kind::Call: {
            input.begin_call(outcome.call.id);
            ToolResult result = dispatch_tool(outcome.call.name, outcome.call.arguments);
            const bool unwanted = call_cancel_flag().load();
            input.end_call();
            // A call the client cancelled, or left, ends without an answer; one that finished
            // before the cancel reached it is answered all the same.
            if (unwanted && !result && result.error().kind == base::ErrorKind::Cancelled) break;
            shellworks::mcp_write_line(shellworks::mcp_tool_answer(outcome.call, result));
            break;
        }
    }
    return true;
}

void answer_too_long() {
    shellworks::mcp_write_line(shellworks::mcp_error_answer(nullptr, -32700, "not JSON"));
}

// SIGTERM, SIGINT and SIGHUP end the process as they always did, but first the running export
// or transcription is cancelled and has ended its ffmpeg and removed what it staged. The
// handler only hands the signal to a thread that may do that; a second signal ends the process
// at once (SA_RESETHAND).
int signal_pipe[2] = {-1, -1};

void on_signal(int signal) {
    const int saved = errno;
    (void)!::write(signal_pipe[1], &signal, sizeof signal);
    errno = saved;
}

void end_on_signals() {
    if (::pipe2(signal_pipe, O_CLOEXEC) != 0) return;
    std::thread([] {
        int signal = 0;
        ssize_t n;
        while ((n = ::read(signal_pipe[0], &signal, sizeof signal)) < 0 && errno == EINTR) {
        }
        if (n != ssize_t(sizeof signal)) return;
        base::end_all_work();
        (void)base::wait_for_work_to_end(std::chrono::seconds(30));
        std::signal(signal, SIG_DFL);
        ::raise(signal);
    }).detach();
    struct sigaction action{};
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

}  // namespace

std::atomic<bool>& call_cancel_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

const shellworks::McpServer& mcp_server() { return kServer; }

void run_mcp_server(const shellworks::McpServer& server) {
    end_on_signals();
    // Never destroyed: its reader may still wait on standard input while the process ends.
    static Input& input = *new Input;
    input.start();
    while (std::optional<Piece> piece = input.next()) {
        if (piece->cancelled) continue;
        if (piece->too_long) answer_too_long();
        else if (!handle(server, input, piece->line)) return;
    }
}

}  // namespace vesperlark::mcp
