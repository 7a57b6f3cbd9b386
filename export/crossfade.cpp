#include "export/crossfade.hpp"

#include <algorithm>

#include "base/cpu_dispatch.hpp"
#include "base/invariant.hpp"

namespace vesperlark::exporting {

uint32_t crossfade_weight(uint32_t crossfade, uint32_t counter) {
    const double k = crossfade;
    const double share = std::min(1.0, (k + 1 - double(counter)) / (k + 1));
    return static_cast<uint32_t>(256.0 * share);
}

// A plain loop over bytes, run in vector registers (the file is built at -O3), as wide as the
// processor's.
VESPERLARK_KERNEL void blend_frames(std::span<uint8_t> frame, std::span<const uint8_t> held, uint32_t a) {
    base::expect(frame.size() == held.size(), "the two frames of a crossfade are the same size");
    const size_t n = frame.size();
    const uint32_t keep = 256 - a;
    uint8_t* f = frame.data();
    const uint8_t* h = held.data();
    for (size_t i = 0; i < n; ++i) f[i] = static_cast<uint8_t>((h[i] * keep + f[i] * a) >> 8);
}

}  // namespace vesperlark::exporting
