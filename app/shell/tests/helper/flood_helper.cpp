// Another user's flood, for the tests: started as root with a user and group id, it drops to
// them before anything else, then keeps `count` connections open to each loopback port given,
// sending nothing, and opens a new one whenever one is closed. It prints "flooding" once every
// connection has been opened at least once, then "closed N" each time the total of connections
// the servers closed has grown by another `count` (so a test can wait for a server's refusals),
// and ends when its standard input ends.

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

int open_to(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    uid_t uid = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
    gid_t gid = static_cast<gid_t>(std::strtoul(argv[2], nullptr, 10));
    size_t count = std::strtoul(argv[3], nullptr, 10);
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 || ::getuid() != uid) {
        std::printf("can't become %u\n", uid);
        return 3;
    }
    std::vector<uint16_t> ports;
    for (int i = 4; i < argc; ++i) ports.push_back(static_cast<uint16_t>(std::atoi(argv[i])));

    // Slot 0 watches standard input; then `count` slots per port.
    std::vector<pollfd> fds(1 + ports.size() * count);
    fds[0] = {0, POLLIN, 0};
    auto port_of = [&](size_t slot) { return ports[(slot - 1) / count]; };
    for (size_t i = 1; i < fds.size(); ++i) fds[i] = {open_to(port_of(i)), POLLIN, 0};
    std::printf("flooding\n");
    std::fflush(stdout);

    size_t closed = 0, told = 0;
    while (true) {
        for (size_t i = 1; i < fds.size(); ++i)
            if (fds[i].fd < 0) fds[i].fd = open_to(port_of(i));
        int n = ::poll(fds.data(), fds.size(), 200);
        if (n < 0) continue;
        if (fds[0].revents) {
            char c;
            if (::read(0, &c, 1) <= 0) return 0;
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char buf[256];
            if (::recv(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT) > 0) continue;
            ::close(fds[i].fd);
            fds[i].fd = -1;
            ++closed;
        }
        if (closed >= told + count) {
            told = closed - closed % count;
            std::printf("closed %zu\n", told);
            std::fflush(stdout);
        }
    }
}
