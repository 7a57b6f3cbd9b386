/*
 * Checks how the user at the other end of a loopback TCP connection is found, both by asking about
 * a live socket and by parsing text in the format of /proc/net/tcp. The first test makes a real
 * connection within this process, so the expected owner is our own effective user, and then closes
 * the client's end to see the owner disappear. The second feeds made-up rows to the parser alone,
 * which covers socket states and owners that a live connection can't easily be brought into.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/fd.hpp"
#include "base/file.hpp"
#include "base/tests/support/eventually.hpp"
#include "platform/local_peer.hpp"

namespace {

using namespace std::chrono_literals;

// Takes the port in the host's byte order and stores it in network order, as the socket calls
// expect.
sockaddr_in endpoint(const char* address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

// A loopback listener and one connection to it: the accepted end and the client's.
struct Connection {
    base::Fd listener, client, accepted;
    // Port 0 lets the kernel choose a free port, and getsockname writes it back into the address
    // that connect then uses. One thread can do both ends, because connect completes as soon as
    // the connection is in the listener's queue, before accept4 takes it out.
    Connection() {
        listener = base::Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in any = endpoint("127.0.0.1", 0);
        EXPECT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
        EXPECT_EQ(::listen(listener.fd, 1), 0);
        socklen_t len = sizeof any;
        ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&any), &len);
        client = base::Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        EXPECT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
        accepted = base::Fd(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
    }
    // Both ends as the accepted socket sees them: self has the listener's port, peer the one the
    // kernel gave the client.
    std::pair<sockaddr_in, sockaddr_in> ends() const {
        sockaddr_in self{}, peer{};
        socklen_t len = sizeof self;
        ::getsockname(accepted.fd, reinterpret_cast<sockaddr*>(&self), &len);
        len = sizeof peer;
        ::getpeername(accepted.fd, reinterpret_cast<sockaddr*>(&peer), &len);
        return {self, peer};
    }
};

std::optional<uid_t> from_the_table(const Connection& c) {
    auto table = base::read_file("/proc/net/tcp");
    EXPECT_TRUE(table.has_value());
    auto [self, peer] = c.ends();
    return platform::peer_uid_in_tcp_table(table.value_or(""), self, peer);
}

// The kernel's diagnostics and the table name the same owner for a live connection, and
// neither names one once the peer has closed its socket.
TEST(LocalPeer, TheDiagnosticsAndTheTableAgreeOnALiveAndAClosedPeer) {
    Connection c;
    ASSERT_TRUE(c.accepted.fd >= 0);
    EXPECT_EQ(platform::loopback_peer_uid(c.accepted.fd), ::geteuid());
    EXPECT_TRUE(platform::peer_is_this_user(c.accepted.fd));
    EXPECT_EQ(from_the_table(c), ::geteuid());

    // Closes only the client's end. The accepted socket stays open, so it can still be asked about
    // its peer.
    c.client = base::Fd();
    // The closed socket lingers a moment in FIN_WAIT with no owner, then in TIME_WAIT.
    base::testing::eventually([&] { return !from_the_table(c) && !platform::loopback_peer_uid(c.accepted.fd); });
    EXPECT_EQ(from_the_table(c), std::nullopt);
    EXPECT_EQ(platform::loopback_peer_uid(c.accepted.fd), std::nullopt);
    EXPECT_FALSE(platform::peer_is_this_user(c.accepted.fd));
}

// The table's rows, read as a kernel without TCP's diagnostics leaves them to be read: only the
// connected socket bound to the peer's end whose own peer is ours, held by a process, counts.
TEST(LocalPeer, OnlyTheConnectedPeerSocketInTheTableCounts) {
    const sockaddr_in self = endpoint("127.0.0.1", 0x1F90), peer = endpoint("127.0.0.1", 0xA2B4);
    const std::string heading =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    // Builds one row with the columns that matter left open. The row wanted belongs to the peer's
    // socket, so its local address is our peer and its remote address is our self.
    auto row = [](const char* local, const char* remote, const char* state, const char* uid, const char* inode) {
        return std::string("   1: ") + local + " " + remote + " " + state +
               " 00000000:00000000 00:00000000 00000000  " + uid + "        0 " + inode + " 1 0000000000000000 20 4 30 10 -1\n";
    };
    const struct {
        std::string rows;
        // No owner and owner 0 are different answers: 0 is root, a real user.
        std::optional<uid_t> owner;
        const char* why;
    } cases[] = {
        {row("0100007F:A2B4", "0100007F:1F90", "01", "1000", "48213"), 1000, "the peer's established socket"},
        {row("0100007F:A2B4", "0100007F:1F90", "08", "1234", "48213"), 1234, "closing, still held"},
        {row("0100007F:A2B4", "0100007F:1F90", "06", "0", "0"), std::nullopt, "TIME_WAIT keeps no owner"},
        {row("0100007F:A2B4", "0100007F:1F90", "05", "1000", "0"), std::nullopt, "an orphan in FIN_WAIT2"},
        {row("0100007F:A2B4", "00000000:0000", "0A", "0", "1777"), std::nullopt, "a listener on the peer's port"},
        {row("0100007F:1F90", "0100007F:A2B4", "01", "1000", "48214"), std::nullopt, "our own end"},
        {row("0200007F:A2B4", "0100007F:1F90", "01", "1000", "48213"), std::nullopt, "another address"},
        {row("0100007F:A2B5", "0100007F:1F90", "01", "1000", "48213"), std::nullopt, "another port"},
        {row("0100007F:1F90", "0100007F:A2B4", "01", "1000", "48214") +
             row("0100007F:A2B4", "0100007F:1F90", "01", "0", "48213"),
         0, "the peer's row after ours"},
        {"   1: 0100007F:A2B4 0100007F:1F90 01\n" + row("0100007F:A2B4", "0100007F:1F90", "01", "1000", "7"), 1000,
         "a short row is passed over"},
        {row("0100007F:A2B4", "0100007F:1F90", "01", "10x0", "48213"), std::nullopt, "an unreadable owner"},
        {"", std::nullopt, "no rows"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::peer_uid_in_tcp_table(heading + c.rows, self, peer), c.owner) << c.why;
    // The same row gave 1000 above, below the heading. Here it stands in the heading's place and
    // is skipped.
    EXPECT_EQ(platform::peer_uid_in_tcp_table(cases[0].rows, self, peer), std::nullopt)
        << "the first line is the heading";
}

}  // namespace
