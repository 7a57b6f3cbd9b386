#include "app/shell/single_instance.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "appdata/data_folder.hpp"
#include "appdata/settings_store.hpp"
#include "base/crypto.hpp"
#include "base/file.hpp"
#include "base/unicode.hpp"
#include "platform/local_peer.hpp"

namespace vesperlark::shell {

using namespace std::chrono;
using base::json::Value;

namespace {

struct ServerState {
    UniqueFd listener;
    std::string token;  // empty when the token file couldn't be written: nothing is then served
    TakeNameCheck check_take_name;
    std::atomic<int> open_connections{0};
    std::atomic<bool> stopping{false};
};

// ---- one request ---------------------------------------------------------------------------

std::string answer_line(const RemoteReply& result) {
    Value answer = Value::object();
    if (result) answer["ok"] = *result;
    else answer["error"] = result.error();
    return base::json::to_compact(answer) + "\n";
}

// A JSON number that is a non-negative integer; anything else counts as absent.
std::optional<uint64_t> whole_number(const Value* v) {
    if (v && v->type() == Value::Type::UInt) return v->as_uint();
    return std::nullopt;
}

Value pointer_display_source() {
    Value source = Value::object();
    source["display"] = "the one the pointer is on";
    source["kind"] = "display";
    return source;
}

std::expected<RemoteOp::Start, std::string> read_start(const Value& args, const TakeNameCheck& check_take_name) {
    RemoteOp::Start start;
    start.source = pointer_display_source();

    if (const Value* source = args.find("source")) {
        const std::string* kind = source->string_at("kind");
        if (kind) {
            if (*kind == "window" || *kind == "region") return std::unexpected("only a whole display can be recorded on this computer");
            if (*kind != "display") return std::unexpected("source kind is display, window or region, not " + *kind);
            // This system lists no displays, so any named one is unknown.
            if (auto id = whole_number(source->find("display_id")))
                return std::unexpected(fmt::format("no display {}: list_sources gives them", *id));
        }
    }
    if (const Value* mic = args.find("microphone"); mic && mic->is_bool()) start.microphone = mic->as_bool();
    if (const std::string* device = args.string_at("microphone_device"))
        return std::unexpected("no microphone " + *device + ": list_sources gives them");
    if (const Value* audio = args.find("system_audio"); audio && audio->is_bool()) {
        if (audio->as_bool()) return std::unexpected("the computer's sound can't be recorded on this platform, only the microphone");
        start.system_audio = false;
    }
    if (auto countdown = whole_number(args.find("countdown_secs"))) {
        if (*countdown > 10) return std::unexpected("countdown_secs is at most 10");
        start.countdown = seconds(*countdown);
    }
    if (auto length = whole_number(args.find("max_duration_secs"))) {
        if (*length == 0 || *length > 7200) return std::unexpected("max_duration_secs is from 1 to 7200");
        start.max_duration = seconds(*length);
    }
    if (const std::string* name = args.string_at("name")) {
        if (!check_take_name) return std::unexpected("the take's name can't be checked");
        auto accepted = check_take_name(*name);
        if (!accepted) return std::unexpected(accepted.error().message);
        start.name = std::move(*accepted);
    }
    return start;
}

std::optional<std::string> recording_id(const Value& args) {
    const std::string* id = args.string_at("recording_id");
    if (!id) return std::nullopt;
    std::string_view trimmed = base::trim(*id);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Hands the operation to the window and waits for its one result.
RemoteReply queue_and_wait(RemoteOp op, std::string client, milliseconds wait) {
    auto channel = base::make_channel<RemoteReply>();
    {
        auto& queue = pending_requests();
        std::lock_guard lock(queue.mutex);
        queue.requests.push_back({.reply = Reply(channel), .client = std::move(client), .op = std::move(op)});
        queue.changed.notify_all();
    }
    auto result = channel->recv_for(wait);
    if (!result) return std::unexpected(std::string(no_answer_text));
    return std::move(*result);
}

// The result for a request line whose token was right.
RemoteReply decide(const Value& request, const ServerState& state) {
    static const Value no_args;
    const Value* found_args = request.find("args");
    const Value& args = found_args ? *found_args : no_args;
    const std::string* named = request.string_at("client");
    std::string client = named ? *named : "MCP";

    bool allowed = appdata::load_settings().allow_mcp_recording;
    const std::string* op_text = request.string_at("op");
    std::string op = op_text ? *op_text : "";

    if (op == "status") return queue_and_wait({RemoteOp::Status{.recording_allowed = allowed}}, client, seconds(5));
    if (!allowed) return std::unexpected(std::string(recording_off_text));
    if (op == "sources") {
        Value sources = Value::object();
        sources["displays"] = Value::array();
        sources["microphones"] = Value::array();
        sources["records_system_audio"] = false;
        sources["records_windows_and_regions"] = false;
        sources["windows"] = Value::array();
        return sources;
    }
    if (op == "start") {
        auto start = read_start(args, state.check_take_name);
        if (!start) return std::unexpected(start.error());
        auto wait = start->countdown + seconds(90);
        return queue_and_wait({std::move(*start)}, client, wait);
    }
    if (op == "stop") return queue_and_wait({RemoteOp::Stop{.recording_id = recording_id(args)}}, client, seconds(600));
    if (op == "cancel")
        return queue_and_wait({RemoteOp::Cancel{.recording_id = recording_id(args)}}, client, seconds(600));
    return std::unexpected("no request " + op);
}

// The show line: "show", white space, the token.
std::optional<std::string_view> show_token(std::string_view line) {
    if (!line.starts_with("show")) return std::nullopt;
    std::string_view rest = line.substr(4);
    if (rest.empty()) return rest;
    // "showx …" is no show line; the first character after the word must be white space.
    if (!base::is_white_space(base::decode_utf8(rest.substr(0, 4)).front())) return std::nullopt;
    return base::trim(rest);
}

void serve_request(UniqueFd connection, const ServerState& state) {
    auto line = read_line(connection.get(), {.per_read = seconds(2), .whole_line = seconds(2),
                                             .max_bytes = max_request_line});
    if (!line || !base::is_valid_utf8(*line)) return;
    // Without a published token nobody can prove who they are: serve nothing.
    if (state.token.empty()) return;
    // A window that ends waits for this answer to be written.
    const RequestInFlight in_flight;
    std::string_view text = base::trim(*line);

    RemoteReply result;
    if (auto token = show_token(text)) {
        if (base::equal_secrets(*token, state.token)) {
            show_requested.exchange(true);
            return;
        }
        result = std::unexpected("not allowed");
    } else if (auto request = base::json::parse(text, {.max_depth = 64, .max_bytes = max_request_line}); !request) {
        result = std::unexpected("not JSON");
    } else if (const std::string* token = request->string_at("token");
               !token || !base::equal_secrets(*token, state.token)) {
        result = std::unexpected("not allowed");
    } else {
        result = decide(*request, state);
    }
    (void)send_all(connection.get(), answer_line(result));
}

void request_connection_thread(UniqueFd connection, std::shared_ptr<ServerState> state) {
    serve_request(std::move(connection), *state);
    state->open_connections.fetch_sub(1);
}

void accept_requests(std::shared_ptr<ServerState> state) {
    while (!state->stopping.load()) {
        UniqueFd connection(::accept4(state->listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (state->stopping.load()) break;
        if (!connection) {
            // Out of descriptors and the like: don't spin while it lasts.
            std::this_thread::sleep_for(milliseconds(20));
            continue;
        }
        // Another user's process is closed at once: it never holds a place or a thread, so it
        // can't crowd this user's own clients out.
        if (!platform::peer_is_this_user(connection.get())) continue;
        if (state->open_connections.fetch_add(1) >= max_open_connections) {
            state->open_connections.fetch_sub(1);
            continue;  // closed unserved
        }
        try {
            std::thread(request_connection_thread, std::move(connection), state).detach();
        } catch (const std::system_error&) {
            state->open_connections.fetch_sub(1);
        }
    }
}

// ---- set-up --------------------------------------------------------------------------------

UniqueFd bind_loopback() {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return {};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
    if (::listen(fd.get(), SOMAXCONN) != 0) return {};
    return fd;
}

uint16_t bound_port(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

// The lock without waiting. A client's probe (instance_lock_held) may hold a shared lock for an
// instant, so a refusal is tried again briefly before another window is assumed.
bool take_lock(int fd) {
    for (int attempt = 0;; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if ((errno != EWOULDBLOCK && errno != EINTR) || attempt == 3) return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
}

// Another window holds the lock: ask it to show itself.
InstanceKind show_other(const std::filesystem::path& data_folder) {
    auto port = read_port_file(data_folder);
    if (!port) return InstanceKind::Unguarded;
    auto token = read_token_file(data_folder);
    if (!token || token->empty()) return InstanceKind::Unguarded;
    auto connection = connect_loopback(*port, seconds(2));
    if (!connection) return InstanceKind::Unguarded;
    if (!send_all(connection->get(), "show " + *token + "\n")) return InstanceKind::Unguarded;
    // The window only serves a peer whose socket is still ours when it looks, so the line is
    // not left behind unread: half-close and wait (briefly) for the window to close its end.
    ::shutdown(connection->get(), SHUT_WR);
    (void)read_line(connection->get(), {.per_read = seconds(2), .whole_line = seconds(2)});
    return InstanceKind::ShownOther;
}

}  // namespace

class ControlChannel {
public:
    explicit ControlChannel(std::shared_ptr<ServerState> state) : state_(std::move(state)) {
        thread_ = std::thread(accept_requests, state_);
        pthread_setname_np(thread_.native_handle(), "single-instance");
    }
    ~ControlChannel() {
        state_->stopping.store(true);
        // Wakes the blocked accept; connection threads finish on their own.
        ::shutdown(state_->listener.get(), SHUT_RDWR);
        thread_.join();
    }
    uint16_t port() const { return bound_port(state_->listener.get()); }

private:
    std::shared_ptr<ServerState> state_;
    std::thread thread_;
};

InstanceOutcome::InstanceOutcome() = default;
InstanceOutcome::InstanceOutcome(InstanceOutcome&&) noexcept = default;
InstanceOutcome& InstanceOutcome::operator=(InstanceOutcome&&) noexcept = default;
InstanceOutcome::~InstanceOutcome() {
    channel.reset();
    lock.reset();
}

uint16_t control_channel_port(const InstanceOutcome& outcome) {
    return outcome.channel ? outcome.channel->port() : 0;
}

InstanceOutcome start_single_instance(const std::filesystem::path& data_folder, TakeNameCheck check_take_name) {
    InstanceOutcome outcome;
    (void)appdata::make_private_folder(data_folder);
    // The token, the port and the lock are only as private as their folder: in one that
    // another user can change, they could read the token or put their own port in its place.
    if (auto fit = base::check_private_folder(data_folder); !fit) {
        std::fprintf(stderr, "%s\n", unfit_folder_text(data_folder, fit.error().message).c_str());
        std::fflush(stderr);
        return outcome;
    }

    UniqueFd lock(::open((data_folder / lock_file_name).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock) return outcome;
    if (!take_lock(lock.get())) {
        outcome.kind = show_other(data_folder);
        return outcome;
    }
    outcome.kind = InstanceKind::Guarded;
    outcome.lock = std::move(lock);

    // The old window's port may by now belong to anyone: no client may pair it with our token.
    ::unlink((data_folder / port_file_name).c_str());

    auto state = std::make_shared<ServerState>();
    state->listener = bind_loopback();
    if (!state->listener) return outcome;
    uint16_t port = bound_port(state->listener.get());
    if (port == 0) return outcome;

    // The token goes out before the port, so that whoever reads the new port reads our token.
    std::string token = base::random_token(16);
    ::unlink((data_folder / token_file_name).c_str());
    if (base::write_private_file_atomic(data_folder / token_file_name, token)) state->token = std::move(token);
    if (!base::write_private_file_atomic(data_folder / port_file_name, std::to_string(port))) return outcome;

    state->check_take_name = std::move(check_take_name);
    try {
        outcome.channel = std::make_unique<ControlChannel>(std::move(state));
    } catch (const std::system_error&) {
        // No thread: the window runs without channel.
    }
    return outcome;
}

}  // namespace vesperlark::shell
