/*
 * Gives tests a scratch folder that removes itself and two ways to talk to a local HTTP server.
 * One is a bare socket, where the test decides the exact bytes sent; the other runs the curl
 * program and splits what it prints into status, headers and body. The socket way needs the port,
 * which port_of cuts from the server's address, while curl takes the whole address. A failed
 * connection or curl run comes back as a value (-1, a fixed text, an empty reply), so the caller's
 * own comparison has to catch it.
 */
#pragma once
// Helpers of the media server tests: a temporary folder, files, and plain HTTP exchanges.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "base/file.hpp"
#include "base/process.hpp"

namespace media_test {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "vl-media-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so it needs a writable string and
        // not a literal.
        path = ::mkdtemp(templ.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path file(std::string_view name, std::string_view content) const {
        std::filesystem::path p = path / name;
        (void)base::write_file(p, content);
        return p;
    }
};

inline uint16_t port_of(std::string_view url) {
    auto rest = url.substr(std::string_view("http://127.0.0.1:").size());
    return static_cast<uint16_t>(std::stoi(std::string(rest.substr(0, rest.find('/')))));
}

inline int connect_to(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    // Without a limit, a server that neither answers nor closes would hang the test in recv.
    timeval limit{.tv_sec = 20, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

inline std::string read_to_end(int fd) {
    std::string out;
    char buf[65536];
    while (true) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Zero is the server's close and -1 an error, the 20 second limit included; either way the
        // caller gets what had arrived by then.
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// Sends the raw bytes on one connection, ends our side and reads until the server closes.
inline std::string raw_exchange(uint16_t port, std::string_view request) {
    int fd = connect_to(port);
    if (fd < 0) return "connect failed";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::string out = read_to_end(fd);
    ::close(fd);
    return out;
}

struct HttpReply {
    std::string status;  // "HTTP/1.1 206 Partial Content"
    std::map<std::string, std::string> headers;
    std::string body;
};

// curl -i through the real client; the Range header given as it stands.
inline HttpReply curl(const std::string& url, const std::string& range = "", const std::string& method = "") {
    std::vector<std::string> args = {"-sS", "-i", "--max-time", "30"};
    if (!range.empty()) args.insert(args.end(), {"-H", "Range: " + range});
    // With -X HEAD curl would still wait for a body that never comes; -I makes it expect none.
    if (method == "HEAD") args.push_back("-I");
    else if (!method.empty()) args.insert(args.end(), {"-X", method});
    args.push_back(url);
    auto run = base::run({.program = "curl", .arguments = args});
    HttpReply reply;
    if (!run) return reply;
    std::string_view out = run->output;
    size_t end = out.find("\r\n\r\n");
    std::string_view head = out.substr(0, end);
    reply.body = end == std::string_view::npos ? "" : std::string(out.substr(end + 4));
    size_t line_end = head.find("\r\n");
    reply.status = std::string(head.substr(0, line_end));
    // line_end is the end of the line just handled, counted from the start of head, so it is
    // measured again after each cut. The last header has no line break left in head: it is still
    // stored, and then npos ends the loop.
    while (line_end != std::string_view::npos) {
        head.remove_prefix(line_end + 2);
        line_end = head.find("\r\n");
        std::string_view line = head.substr(0, line_end);
        size_t colon = line.find(": ");
        if (colon != std::string_view::npos) reply.headers[std::string(line.substr(0, colon))] = line.substr(colon + 2);
    }
    return reply;
}

}  // namespace media_test
