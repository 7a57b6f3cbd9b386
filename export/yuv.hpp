#pragma once
// The H.264 encoder's own picture format, BT.709 matrix, TV range, 4:2:0 (each chroma sample
// the mean of a 2 × 2 block), and the rasteriser's pixels: the background is converted once per
// export, frames composed as pixels (for a GIF) are turned from decoded yuv420p into them, and
// frames decoded in BT.601 are brought to BT.709 on their planes. The pipes carry 1.5 bytes a
// pixel instead of 4, and ffmpeg converts nothing on one thread of its own.

#include <array>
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

// A BT.601 yuv420p frame brought to BT.709 in place, both TV range: what converting to red,
// green and blue and back gives (each chroma sample standing for its 2 × 2 block), but for
// colours outside what red, green and blue can hold, without the detour.
void yuv420p_601_to_709(std::span<uint8_t> yuv, uint32_t width, uint32_t height);

// A colour's Y, U and V as bgra_to_yuv420p gives a block of it.
std::array<uint8_t, 3> yuv420p_colour(uint8_t red, uint8_t green, uint8_t blue);

}  // namespace vesperlark::exporting
