#pragma once
// Who is at the other end of a loopback TCP connection. The loopback services (the control
// channel, the media server) serve only this user's processes, and loopback TCP carries no
// credentials of its own, so the kernel's socket diagnostics are asked for the owner of the
// peer's socket: the socket whose local address and port are the connection's peer, and whose
// peer is the connection's own end.

#include <netinet/in.h>
#include <sys/types.h>

#include <optional>
#include <string_view>

namespace platform {

// The uid owning the other end of the connected IPv4 TCP socket `fd`, or none when it can't
// be told (not TCP over IPv4, the peer's socket is gone or no longer a whole socket, or the
// kernel doesn't answer).
std::optional<uid_t> loopback_peer_uid(int fd);

// The same question answered from a table in the form of /proc/net/tcp, for a kernel without
// the socket diagnostics of TCP (the inet_diag modules are not loaded): the uid of the socket
// bound to `peer` whose own peer is `self`, when a process still holds it in a connected state.
std::optional<uid_t> peer_uid_in_tcp_table(std::string_view table, const sockaddr_in& self, const sockaddr_in& peer);

// True only when the peer's socket is known to belong to this process's effective user.
bool peer_is_this_user(int fd);

}  // namespace platform
