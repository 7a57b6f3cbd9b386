/*
 * Moves whole frames through pipes whose calls may transfer only part of what was asked, so
 * reading and writing both loop on a byte count and retry after a signal.
 */
#include "export/frame_pipe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace vesperlark::exporting {

ReadResult read_frame(int fd, std::span<uint8_t> frame, int& error) {
    size_t have = 0;
    while (have < frame.size()) {
        const ssize_t got = ::read(fd, frame.data() + have, frame.size() - have);
        if (got > 0) {
            have += static_cast<size_t>(got);
            continue;
        }
        // Bytes already read of an unfinished frame stay in the buffer, but the caller is told
        // End.
        if (got == 0) return ReadResult::End;
        if (errno == EINTR) continue;
        error = errno;
        return ReadResult::Failed;
    }
    return ReadResult::Frame;
}

void wait_until_read(int fd) {
    int left = 0;
    while (::ioctl(fd, FIONREAD, &left) == 0 && left > 0) {
        // The timeout of 2 ms paces the check of the unread count; a positive result means the
        // other end is gone or the descriptor is bad.
        pollfd gone{fd, 0, 0};  // no events asked: only the reader's end is reported
        if (::poll(&gone, 1, 2) > 0) return;
    }
}

int write_frame(int fd, std::span<const uint8_t> bytes, bool pages) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        iovec piece{const_cast<uint8_t*>(bytes.data() + sent), bytes.size() - sent};
        const ssize_t put = pages ? ::vmsplice(fd, &piece, 1, 0) : ::write(fd, piece.iov_base, piece.iov_len);
        if (put >= 0) {
            sent += static_cast<size_t>(put);
            continue;
        }
        if (errno == EINTR) continue;
        return errno;
    }
    return 0;
}

}  // namespace vesperlark::exporting
