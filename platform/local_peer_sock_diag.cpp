#include "platform/local_peer.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/fd.hpp"
#include "base/file.hpp"

namespace platform {
namespace {

struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

// The states in which a socket is, or was until just now, connected to its peer.
bool connected_state(unsigned state) {
    switch (state) {
        case TCP_ESTABLISHED:
        case TCP_FIN_WAIT1:
        case TCP_FIN_WAIT2:
        case TCP_CLOSE_WAIT:
        case TCP_LAST_ACK:
        case TCP_CLOSING: return true;
        default: return false;
    }
}

// What the kernel's socket diagnostics said: an answer (an owner, or none), or nothing because
// they can't be asked on this kernel.
struct DiagAnswer {
    bool asked = false;
    std::optional<uid_t> uid;
};

DiagAnswer ask_sock_diag(const sockaddr_in& ours, const sockaddr_in& theirs) {
    base::Fd diag{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
    if (diag.fd < 0) return {};
    // A kernel that never answers must not hold the caller: the answer comes at once or not at all.
    timeval wait{.tv_sec = 1, .tv_usec = 0};
    ::setsockopt(diag.fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

    // One exact lookup (no dump): the kernel finds the socket bound to the peer's address and
    // port whose own peer is our end.
    DiagRequest request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.body.sdiag_family = AF_INET;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0u;
    request.body.id.idiag_sport = theirs.sin_port;
    request.body.id.idiag_dport = ours.sin_port;
    request.body.id.idiag_src[0] = theirs.sin_addr.s_addr;
    request.body.id.idiag_dst[0] = ours.sin_addr.s_addr;
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do sent = ::sendto(diag.fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof request)) return {};

    alignas(nlmsghdr) char buffer[8192];
    ssize_t got;
    do got = ::recv(diag.fd, buffer, sizeof buffer, 0);
    while (got < 0 && errno == EINTR);
    if (got <= 0) return {};

    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, static_cast<unsigned>(got));
         h = NLMSG_NEXT(h, got)) {
        // An error is also what a kernel without TCP's diagnostics answers (no such family):
        // the table is asked then, and it knows a socket that is gone no better.
        if (h->nlmsg_type == NLMSG_ERROR) return {};
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return {.asked = true};
        const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        // Only the very socket asked about counts: not a listener that happens to own the
        // peer's port, and not a socket no process holds any more (closed, or in TIME_WAIT,
        // which keeps no owner and reads as uid 0): its inode is then 0.
        if (msg->id.idiag_sport != theirs.sin_port || msg->id.idiag_dport != ours.sin_port ||
            msg->id.idiag_src[0] != theirs.sin_addr.s_addr || msg->id.idiag_dst[0] != ours.sin_addr.s_addr ||
            !connected_state(msg->idiag_state) || msg->idiag_inode == 0)
            return {.asked = true};
        return {.asked = true, .uid = static_cast<uid_t>(msg->idiag_uid)};
    }
    return {.asked = true};
}

template <class T>
bool hex_field(std::string_view text, T& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
    return ec == std::errc() && end == text.data() + text.size();
}

// "0100007F:1F90": the address as the kernel holds it (network order, printed as a native
// number) and the port in host order.
bool parse_endpoint(std::string_view text, uint32_t& address, uint16_t& port) {
    size_t colon = text.find(':');
    return colon != std::string_view::npos && hex_field(text.substr(0, colon), address) &&
           hex_field(text.substr(colon + 1), port);
}

}  // namespace

std::optional<uid_t> peer_uid_in_tcp_table(std::string_view table, const sockaddr_in& self, const sockaddr_in& peer) {
    // Each line after the heading: sl local rem st queues timer retransmits uid timeout inode …
    size_t eol = table.find('\n');
    table.remove_prefix(eol == std::string_view::npos ? table.size() : eol + 1);
    while (!table.empty()) {
        eol = table.find('\n');
        std::string_view line = table.substr(0, eol);
        table.remove_prefix(eol == std::string_view::npos ? table.size() : eol + 1);
        std::string_view fields[10];
        size_t count = 0;
        for (size_t at = 0; count < 10;) {
            at = line.find_first_not_of(' ', at);
            if (at == std::string_view::npos) break;
            size_t end = line.find(' ', at);
            fields[count++] = line.substr(at, end == std::string_view::npos ? line.size() - at : end - at);
            at = end;
        }
        if (count < 10) continue;
        uint32_t local_address = 0, remote_address = 0;
        uint16_t local_port = 0, remote_port = 0;
        unsigned state = 0;
        uint64_t inode = 0;
        uid_t uid = 0;
        if (!parse_endpoint(fields[1], local_address, local_port) ||
            !parse_endpoint(fields[2], remote_address, remote_port) || !hex_field(fields[3], state))
            continue;
        if (local_address != peer.sin_addr.s_addr || local_port != ntohs(peer.sin_port) ||
            remote_address != self.sin_addr.s_addr || remote_port != ntohs(self.sin_port))
            continue;
        auto [uid_end, uid_ec] = std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), uid);
        auto [inode_end, inode_ec] = std::from_chars(fields[9].data(), fields[9].data() + fields[9].size(), inode);
        if (uid_ec != std::errc() || inode_ec != std::errc() || uid_end != fields[7].data() + fields[7].size() ||
            inode_end != fields[9].data() + fields[9].size())
            return std::nullopt;
        // As with the diagnostics: a socket no process holds (TIME_WAIT, closed) has inode 0.
        if (!connected_state(state) || inode == 0) return std::nullopt;
        return uid;
    }
    return std::nullopt;
}

std::optional<uid_t> loopback_peer_uid(int fd) {
    sockaddr_in ours{}, theirs{};
    socklen_t len = sizeof ours;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &len) != 0 || ours.sin_family != AF_INET) return std::nullopt;
    len = sizeof theirs;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &len) != 0 || theirs.sin_family != AF_INET)
        return std::nullopt;
    DiagAnswer answer = ask_sock_diag(ours, theirs);
    if (answer.asked) return answer.uid;
    auto table = base::read_file("/proc/net/tcp");
    if (!table) return std::nullopt;
    return peer_uid_in_tcp_table(*table, ours, theirs);
}

bool peer_is_this_user(int fd) {
    std::optional<uid_t> uid = loopback_peer_uid(fd);
    return uid && *uid == ::geteuid();
}

}  // namespace platform
