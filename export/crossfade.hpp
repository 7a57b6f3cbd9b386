#pragma once
// The crossfade after a cut: how much of the new picture each frame shows, and the blend.

#include <cstdint>
#include <span>

namespace vesperlark::exporting {

// The crossfade's weight of the new picture, in 256ths, while `counter` frames of it remain.
uint32_t crossfade_weight(uint32_t crossfade, uint32_t counter);

// Every byte becomes (held × (256 − a) + frame × a) / 256.
void blend_frames(std::span<uint8_t> frame, std::span<const uint8_t> held, uint32_t a);

}  // namespace vesperlark::exporting
