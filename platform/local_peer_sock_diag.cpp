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
#include <cstring>

namespace platform {
namespace {

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

}  // namespace

std::optional<uid_t> loopback_peer_uid(int fd) {
    sockaddr_in ours{}, theirs{};
    socklen_t len = sizeof ours;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &len) != 0 || ours.sin_family != AF_INET) return std::nullopt;
    len = sizeof theirs;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &len) != 0 || theirs.sin_family != AF_INET)
        return std::nullopt;

    Fd diag{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
    if (diag.fd < 0) return std::nullopt;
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
    if (sent != static_cast<ssize_t>(sizeof request)) return std::nullopt;

    alignas(nlmsghdr) char buffer[8192];
    ssize_t got;
    do got = ::recv(diag.fd, buffer, sizeof buffer, 0);
    while (got < 0 && errno == EINTR);
    if (got <= 0) return std::nullopt;

    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, static_cast<unsigned>(got));
         h = NLMSG_NEXT(h, got)) {
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
        const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        // Only the very socket asked about counts: not a listener that happens to own the
        // peer's port, and not a socket no process holds any more (closed, or in TIME_WAIT,
        // which keeps no owner and reads as uid 0): its inode is then 0.
        if (msg->id.idiag_sport != theirs.sin_port || msg->id.idiag_dport != ours.sin_port ||
            msg->id.idiag_src[0] != theirs.sin_addr.s_addr || msg->id.idiag_dst[0] != ours.sin_addr.s_addr)
            return std::nullopt;
        switch (msg->idiag_state) {
            case TCP_ESTABLISHED:
            case TCP_FIN_WAIT1:
            case TCP_FIN_WAIT2:
            case TCP_CLOSE_WAIT:
            case TCP_LAST_ACK:
            case TCP_CLOSING: break;
            default: return std::nullopt;
        }
        if (msg->idiag_inode == 0) return std::nullopt;
        return static_cast<uid_t>(msg->idiag_uid);
    }
    return std::nullopt;
}

bool peer_is_this_user(int fd) {
    std::optional<uid_t> uid = loopback_peer_uid(fd);
    return uid && *uid == ::geteuid();
}

}  // namespace platform
