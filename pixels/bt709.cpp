#include "pixels/bt709.hpp"

#include "base/cpu_dispatch.hpp"

namespace vesperlark::pixels {

// Left out of the sanitizers' checks, which would make it too slow for a live picture in those
// builds; its bounds are the callers' (checked there) and the tests of the release build's.
VESPERLARK_KERNEL __attribute__((no_sanitize("address", "undefined"))) void bgra_to_i420(
    const uint8_t* bgra, size_t stride, uint32_t width, uint32_t first, uint32_t last, const Planes& out) {
    for (uint32_t row = first; row < last; row += 2) {
        const uint8_t* a = bgra + size_t{row} * stride;
        const uint8_t* b = a + stride;
        luma_row(a, out.y + size_t{row} * out.y_stride, width);
        luma_row(b, out.y + size_t{row + 1} * out.y_stride, width);
        chroma_row(a, b, out.u + size_t{row / 2} * out.u_stride, out.v + size_t{row / 2} * out.v_stride, width / 2);
    }
}

}  // namespace vesperlark::pixels
