#pragma once
// The frame loop's two pipes: whole frames read from the decoder, and frames written to the
// encoder, copied or with their pages handed to the pipe.

#include <cstdint>
#include <span>

namespace vesperlark::exporting {

enum class ReadResult { Frame, End, Failed };

// Reads exactly one frame; the end of the output (also in the middle of a frame) is End, a
// failure Failed with its errno in `error`.
ReadResult read_frame(int fd, std::span<uint8_t> frame, int& error);

// Until the reader has had every byte of the pipe, or never will (it has no reader any more):
// pages handed over stay ours to free only then.
void wait_until_read(int fd);

// Every byte of `bytes` into `fd`: copied, or with `pages` its pages handed to the pipe (the
// reader copies them out once, and the bytes must stay as they are until it has). 0 or the
// errno of the failure; EINVAL with `pages` when the file takes no pages (it isn't a pipe).
int write_frame(int fd, std::span<const uint8_t> bytes, bool pages);

}  // namespace vesperlark::exporting
