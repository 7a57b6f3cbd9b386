#pragma once
// Composed frames turned into the H.264 encoder's own picture format, BT.709 matrix, TV range,
// 4:2:0 (each chroma sample the mean of a 2 × 2 block), on the composing threads: ffmpeg would
// do the same conversion on one thread of the encoder, where it costs more than composing the
// frame, and the pipe carries 1.5 bytes a pixel instead of 4. The decoded frames come the other
// way, as yuv420p, for the same reasons, and are turned into the rasteriser's pixels here.

#include <cstdint>
#include <span>

namespace vesperlark::exporting {

// Bytes of a yuv420p picture of an even size: the Y plane, then U, then V.
inline size_t yuv420p_size(uint32_t width, uint32_t height) { return size_t{width} * height * 3 / 2; }

// `bgra` holds opaque pixels in B, G, R, A order; width and height are even.
void bgra_to_yuv420p(std::span<const uint8_t> bgra, uint32_t width, uint32_t height, std::span<uint8_t> yuv);

// The same bytes, for a picture that is mostly `known_bgra` (of the same size), whose
// conversion `known_yuv` is: where the pixels are the known ones, its bytes are copied.
void bgra_to_yuv420p_over(std::span<const uint8_t> bgra, uint32_t width, uint32_t height, std::span<uint8_t> yuv,
                          std::span<const uint8_t> known_bgra, std::span<const uint8_t> known_yuv);

// The matrix of the decoder's yuv420p frames (always TV range).
enum class DecodedMatrix { Bt601, Bt709 };

// The decoder's frames, yuv420p of that matrix and TV range, to opaque B, G, R, A pixels, each
// chroma sample standing for its 2 × 2 block, as ffmpeg's own conversion to bgra does. Width
// and height are even.
void yuv420p_to_bgra(std::span<const uint8_t> yuv, uint32_t width, uint32_t height, std::span<uint8_t> bgra,
                     DecodedMatrix matrix = DecodedMatrix::Bt601);

}  // namespace vesperlark::exporting
