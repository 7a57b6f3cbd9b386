/*
 * Serves registered files over HTTP on the loopback address, and answers for the same tokens
 * inside the process through media_protocol_respond. The first call that needs the server opens a
 * listener and starts accept_loop, which gives each connection it keeps a thread running
 * media_server_answer. media_server_url and media_server_url_only put a random token and its path
 * into a shared map under a lock. Both answering sides look the token up there for each request
 * and open the file afresh, so forgetting a token stops new requests but not a copy already under
 * way.
 */
#include "shellworks/media_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include <fmt/format.h>

#include "base/crypto.hpp"
#include "base/fd.hpp"
#include "base/unicode.hpp"
#include "platform/local_peer.hpp"

namespace shellworks {
namespace {

// Requests are read through an 8 KiB buffer; files are copied through a fixed 64 KiB one,
// which keeps loopback throughput near nginx's (bench/media_server) where 8 KiB fell short
// on files of a few megabytes.
constexpr size_t kReadBuffer = 8192;
constexpr size_t kCopyBuffer = 65536;
// The most that one in-process answer carries. Its body is built whole in memory, so a longer
// range is cut to this size.
constexpr uint64_t kProtocolMaxBody = 4194304;

// Shared by the accept thread, the connection threads and the callers that register files. The
// lock guards the map alone: the port is set before the accept thread starts and not changed
// after, and the connection count is atomic.
struct MediaServer {
    uint16_t port = 0;
    std::mutex lock;
    // The transparent comparison lets a token be looked up as a string_view without building a
    // string.
    std::map<std::string, std::filesystem::path, std::less<>> served;
    std::atomic<size_t> open_connections{0};
    MediaServerLimits limits;
};

using base::Fd;

void accept_loop(MediaServer* server, int listener);

// Not started → running, or failed for good.
MediaServer* media_server() {
    // Initialising a local static makes callers that arrive together wait for one start, and all
    // of them get its outcome. A null is kept too, so a failed start is not tried again.
    static MediaServer* running = [] () -> MediaServer* {
        int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0) return nullptr;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system pick a free one; getsockname below reads back which it was.
        addr.sin_port = 0;
        socklen_t len = sizeof addr;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 128) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ::close(listener);
            return nullptr;
        }
        // Lives for the whole process, like its thread.
        auto* server = new MediaServer;
        server->port = ntohs(addr.sin_port);
        try {
            std::thread(accept_loop, server, listener).detach();
        } catch (const std::system_error&) {
            ::close(listener);
            delete server;
            return nullptr;
        }
        return server;
    }();
    return running;
}

void connection_thread(MediaServer* server, int fd) {
    // The call takes over fd, so only the place in the count is left to give back here.
    media_server_answer(fd, server->limits);
    server->open_connections.fetch_sub(1);
}

void accept_loop(MediaServer* server, int listener) {
    // Linux refuses thread names longer than 15 bytes; this one has 12.
    pthread_setname_np(pthread_self(), "media-server");
    while (true) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors: give the open connections a moment rather than spin.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Any other failure, such as a client that gave up before it was accepted, is simply
            // followed by the next accept.
            continue;
        }
        // Another user's process gets nothing of ours, not even a place among the open ones.
        if (!platform::peer_is_this_user(fd)) {
            ::close(fd);
            continue;
        }
        // fetch_add gives the count before this connection: with a limit of 2 and two open it
        // returns 2, and the newcomer is turned away. Adding first and undoing it on refusal makes
        // the check and the claim one atomic step. Each connection counted here must give its
        // place back exactly once.
        if (server->open_connections.fetch_add(1) >= server->limits.max_connections) {
            server->open_connections.fetch_sub(1);
            ::close(fd);
            continue;
        }
        try {
            std::thread(connection_thread, server, fd).detach();
        } catch (const std::system_error&) {
            server->open_connections.fetch_sub(1);
            ::close(fd);
        }
    }
}

// Each number is padded to 16 hex digits, so the token is 32 characters long and holds no slash,
// dot or question mark for media_token_of to cut at.
std::string new_token() { return fmt::format("{:016x}{:016x}", media_random_u64(), media_random_u64()); }

// The extension as written, or the fallback when there is none or it is not valid text.
std::string url_extension(const std::filesystem::path& path, std::string_view fallback) {
    std::string ext = path.extension().string();
    // A name such as "film." has the extension ".", one byte long, which counts as none.
    if (ext.size() <= 1 || !base::is_valid_utf8(ext)) return std::string(fallback);
    return ext.substr(1);
}

std::string url_for(uint16_t port, std::string_view token, const std::filesystem::path& path, std::string_view fallback) {
    // The extension plays no part in the lookup: media_token_of drops it again.
    return fmt::format("http://127.0.0.1:{}/{}.{}", port, token, url_extension(path, fallback));
}

std::optional<std::filesystem::path> lookup(MediaServer& server, std::string_view token) {
    std::lock_guard guard(server.lock);
    auto it = server.served.find(token);
    if (it == server.served.end()) return std::nullopt;
    // Returns a copy, so the lock is not held while the file is opened and sent.
    return it->second;
}

// Opens a registered file; nothing when it is missing or not a regular file.
std::optional<int> open_served(const std::filesystem::path& path) {
    // Without O_NONBLOCK, opening a named pipe would wait for a writer and hold up the thread. The
    // kind of file is not looked at here; both callers do that with fstat on the descriptor.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    return fd;
}

// ---- the HTTP side ----

class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    enum class Status { Line, End, TooLong };

    // One line with its line feed, at most `max` bytes, all of it before `deadline`.
    Status read_line(std::string& line, size_t max, std::chrono::steady_clock::time_point deadline) {
        line.clear();
        while (true) {
            // Bytes received after a line feed stay in the buffer and begin the next line. One
            // reader must therefore serve the whole connection: a new one for each request would
            // lose what had already arrived.
            if (pos_ == len_) {
                if (!readable_before(deadline)) return Status::End;
                ssize_t n = ::recv(fd_, buf_, sizeof buf_, 0);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return Status::End;  // closed, failed or idle too long
                pos_ = 0;
                len_ = static_cast<size_t>(n);
            }
            const char* start = buf_ + pos_;
            const void* nl = std::memchr(start, '\n', len_ - pos_);
            // With "GET /a\nRan" in the buffer, take is 7, line feed included, and the next call
            // starts at "Ran". With no line feed, all that is buffered is taken and the loop
            // receives more.
            size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) + 1 : len_ - pos_;
            // Checked before appending, so the line never grows past max, however the bytes
            // arrive.
            if (line.size() + take > max) return Status::TooLong;
            line.append(start, take);
            pos_ += take;
            if (nl) return Status::Line;
        }
    }

private:
    bool readable_before(std::chrono::steady_clock::time_point deadline) const {
        while (true) {
            // Worked out anew on each turn, so a signal doesn't lengthen the wait. Rounding up
            // turns 0.4 ms left into 1 ms; rounding down would give 0 and end the wait early.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX)));
            if (n > 0) return true;
            if (n == 0) return false;
            if (errno != EINTR) return false;
        }
    }

    int fd_;
    char buf_[kReadBuffer];
    size_t pos_ = 0;
    size_t len_ = 0;
};

bool send_all(int fd, const char* data, size_t size, bool more) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a client that went away into an error here instead of a signal that
        // could end the process. MSG_MORE holds a short piece back so that it can leave together
        // with the data that follows.
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool send_text(int fd, std::string_view text, bool more = false) { return send_all(fd, text.data(), text.size(), more); }

constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

// Copies length bytes from start through the fixed buffer. A file that ends first fails the
// copy: the answer is shorter than it said, so the connection must close rather than let the
// client read the next answer as the rest of this one.
bool copy_range(int file, int socket, uint64_t start, uint64_t length, std::span<char> buf) {
    uint64_t offset = start;
    while (length > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(length, buf.size()));
        // pread may give less than was asked, so the offset and the rest move by n, not by want.
        ssize_t n = ::pread(file, buf.data(), want, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        if (!send_all(socket, buf.data(), static_cast<size_t>(n), false)) return false;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<uint64_t>(n);
    }
    return true;
}

// What one connection keeps between its requests.
struct Connection {
    explicit Connection(int fd) : fd(fd), reader(fd) {}
    int fd;
    LineReader reader;
    char copy[kCopyBuffer];
};

// One request; false closes the connection.
bool answer_one(MediaServer* server, Connection& connection, const MediaServerLimits& limits) {
    int fd = connection.fd;
    LineReader& reader = connection.reader;
    // The whole head of a request has one deadline, so a client trickling bytes can't keep
    // its connection (and its thread) for longer than that.
    const auto deadline = std::chrono::steady_clock::now() + limits.request_head;
    RequestHeadReader reading(limits.max_headers);
    std::string line;
    RequestHeadReader::Step step = RequestHeadReader::Step::More;
    while (step == RequestHeadReader::Step::More) {
        // A closed connection, a passed deadline and an overlong line all end it without an
        // answer. The deadline also runs while the client is silent between two requests, so it
        // limits how long an idle connection is kept.
        if (reader.read_line(line, limits.max_line, deadline) != LineReader::Status::Line) return false;
        step = reading.take(line);
    }
    if (step == RequestHeadReader::Step::Refused) return false;
    const auto& [method, target, range] = reading.head();
    // When the server could not start there is no map to look in, and each complete request gets
    // the 404 below.
    std::optional<std::filesystem::path> path = server ? lookup(*server, media_token_of(target)) : std::nullopt;
    // An unknown token and a method other than GET or HEAD get the same answer. If it could be
    // sent, the connection stays open for the next request.
    if (!path || (method != "GET" && method != "HEAD")) return send_text(fd, kNotFound);

    std::optional<int> opened = open_served(*path);
    if (!opened) return send_text(fd, kNotFound);
    Fd file(*opened);
    struct stat st{};
    // Asks the open descriptor, not the path, so kind and size belong to the very file that is
    // read below even if the path is replaced meanwhile.
    if (::fstat(file.fd, &st) != 0) return false;
    // Only files: a folder or a device under a registered name is not there to be served.
    if (!S_ISREG(st.st_mode)) return send_text(fd, kNotFound);
    uint64_t size = static_cast<uint64_t>(st.st_size);

    std::string_view type = media_content_type(*path);
    auto head = [&](std::string_view status, uint64_t length) {
        return fmt::format("HTTP/1.1 {}\r\nContent-Type: {}\r\nAccept-Ranges: bytes\r\nContent-Length: {}\r\n"
                           "Cache-Control: no-store\r\n\r\n",
                           status, type, length);
    };
    // An empty file has no last byte, and a range names its last byte, so the plain request for
    // one is answered before any range is worked out.
    if (!range && size == 0) return send_text(fd, head("200 OK", 0));

    std::optional<ByteRange> r = parse_range(range ? std::optional<std::string_view>(*range) : std::nullopt, size);
    if (!r)
        return send_text(fd,
                         fmt::format("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */{}\r\n"
                                     "Content-Length: 0\r\n\r\n",
                                     size));
    // Both ends are included: bytes 0 to 99 are 100 bytes.
    uint64_t length = r->end - r->start + 1;
    std::string status =
        range ? fmt::format("206 Partial Content\r\nContent-Range: bytes {}-{}/{}", r->start, r->end, size) : "200 OK";
    // HEAD gets the same head as GET, Content-Length included, but no body. The flag also tells
    // send_text whether to hold the head back for the first bytes of the file.
    bool body = method == "GET";
    if (!send_text(fd, head(status, length), body)) return false;
    if (!body) return true;
    return copy_range(file.fd, fd, r->start, length, connection.copy);
}

}  // namespace

void media_server_answer(int fd, const MediaServerLimits& limits) {
    Fd socket(fd);
    timeval idle{};
    idle.tv_sec = static_cast<time_t>(limits.idle.count() / 1000);
    // An idle limit of 1500 ms becomes 1 s and 500000 µs. It applies to sending only, so a client
    // that stops reading can't block the thread for good; receiving is limited by the deadline in
    // LineReader.
    idle.tv_usec = static_cast<suseconds_t>((limits.idle.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &idle, sizeof idle);
    // Without TCP_NODELAY a short last piece of an answer could wait for the client to acknowledge
    // the one before.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    MediaServer* server = media_server();
    // On the heap, since the two buffers together take 72 KiB. It is kept across requests for the
    // sake of the bytes its reader may already hold.
    auto connection = std::make_unique<Connection>(fd);
    while (answer_one(server, *connection, limits)) {
    }
}

uint64_t media_random_u64() {
    std::string hex = base::random_token(8);
    uint64_t value = 0;
    std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    return value;
}

// Each call makes a new token, even for a path registered before, and the older address goes on
// working. The path is not checked here: a missing file shows only as a 404 when it is asked for.
std::optional<std::string> media_server_url(const std::filesystem::path& path) {
    MediaServer* server = media_server();
    if (!server) return std::nullopt;
    std::string token = new_token();
    {
        std::lock_guard guard(server->lock);
        server->served.insert_or_assign(token, path);
    }
    return url_for(server->port, token, path, "bin");
}

std::optional<std::string> media_server_url_only(const std::filesystem::path& path) {
    MediaServer* server = media_server();
    if (!server) return std::nullopt;
    std::string token = new_token();
    std::lock_guard guard(server->lock);
    // Clearing and inserting under one lock means no lookup sees the map empty in between. All
    // earlier addresses stop working, those from media_server_url included.
    server->served.clear();
    server->served.insert_or_assign(token, path);
    return url_for(server->port, token, path, "mp4");
}

void forget_media_url(std::string_view url) {
    MediaServer* server = media_server();
    if (!server) return;
    std::string_view token = media_token_of(url);
    std::lock_guard guard(server->lock);
    // An address that is unknown or already forgotten changes nothing.
    if (auto it = server->served.find(token); it != server->served.end()) server->served.erase(it);
}

// Takes what follows the last slash up to the first dot or question mark: "/media/ab12.mp4?x=1"
// and a bare "ab12" both give "ab12". The result is a view into text and must not outlive it.
std::string_view media_token_of(std::string_view text) {
    size_t slash = text.rfind('/');
    std::string_view last = slash == std::string_view::npos ? text : text.substr(slash + 1);
    size_t cut = last.find_first_of("?.");
    return cut == std::string_view::npos ? last : last.substr(0, cut);
}

std::string media_protocol_path(std::string_view url) {
    size_t slash = url.rfind('/');
    // Keeps the extension: an address ending in "/ab12.mp4" gives "/media/ab12.mp4", in which
    // media_token_of finds the same token.
    return "/media/" + std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

std::string_view media_content_type(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    if (ext.size() > 1) ext.erase(0, 1);
    else ext.clear();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (ext == "ogg") return "audio/ogg";
    if (ext == "flac") return "audio/flac";
    if (ext == "wav") return "audio/wav";
    if (ext == "m4a" || ext == "aac") return "audio/mp4";
    if (ext == "mp3") return "audio/mpeg";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "png") return "image/png";
    // Whatever is not listed above, a name without an extension included, is served as video.
    return "video/mp4";
}

// The in-process counterpart of answer_one: the same lookup and file checks, but the answer is
// returned as one value instead of being written to a socket.
MediaResponse media_protocol_respond(const MediaRequest& request) {
    MediaServer* server = media_server();
    if (!server) return {.status = 404};
    std::optional<std::filesystem::path> path = lookup(*server, media_token_of(request.path));
    if (!path) return {.status = 404};
    std::optional<int> opened = open_served(*path);
    if (!opened) return {.status = 404};
    Fd file(*opened);
    struct stat st{};
    if (::fstat(file.fd, &st) != 0) return {.status = 500};
    if (!S_ISREG(st.st_mode)) return {.status = 404};
    uint64_t size = static_cast<uint64_t>(st.st_size);

    std::optional<std::string_view> range;
    for (const auto& [name, value] : request.headers) {
        if (!ascii_iequals(name, "range")) continue;
        bool visible = true;
        // One control byte or byte outside ASCII makes the whole value count as absent. The search
        // still ends at this header, so a second Range is not looked at.
        for (char c : value) visible = visible && ((c >= 32 && c <= 126) || c == '\t');
        if (visible) range = value;
        break;
    }
    std::optional<ByteRange> r = parse_range(range, size);
    if (!r) return {.status = 416, .headers = {{"Content-Range", fmt::format("bytes */{}", size)}}};
    // The end is included, hence the minus one: a range of 0 to 9999999 becomes 0 to 4194303,
    // which is 4194304 bytes.
    r->end = std::min(r->end, r->start + (kProtocolMaxBody - 1));
    uint64_t length = r->end - r->start + 1;

    // The status is 206 even when no range was asked for, because the body may be only the first
    // piece of the file; Content-Range tells the client the full size.
    MediaResponse response{.status = 206};
    response.body.resize(static_cast<size_t>(length));
    uint64_t got = 0;
    // pread may stop short, so each turn asks for the rest from where the last one ended, until
    // the body is full.
    while (got < length) {
        ssize_t n = ::pread(file.fd, response.body.data() + got, static_cast<size_t>(length - got),
                            static_cast<off_t>(r->start + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {.status = 500};  // failed, or the file is shorter than it was
        got += static_cast<uint64_t>(n);
    }
    response.headers = {{"Content-Type", std::string(media_content_type(*path))},
                        {"Accept-Ranges", "bytes"},
                        {"Content-Range", fmt::format("bytes {}-{}/{}", r->start, r->end, size)},
                        {"Content-Length", std::to_string(length)}};
    return response;
}

}  // namespace shellworks
