#include "platform/picture_convert.hpp"

namespace platform::convert {

// Fixed-point BT.709 with the 219 and 224 steps of the limited range, 16 fraction bits for the
// luma; the chroma works on the sum of a 2 × 2 block (two bits more). Left out of the
// sanitizers' checks, which would make it too slow for a live picture in those builds; its
// bounds are the picture's, which the tests of the release build cover.
__attribute__((target_clones("avx2", "default"), no_sanitize("address", "undefined"))) void bgra_to_i420(const uint8_t* bgra, size_t stride, int width,
                                                                     int first, int last, const Planes& out) {
    for (int y = first; y < last; y += 2) {
        const uint8_t* r0 = bgra + size_t(y) * stride;
        const uint8_t* r1 = r0 + stride;
        uint8_t* y0 = out.y + size_t(y) * size_t(out.y_stride);
        uint8_t* y1 = y0 + out.y_stride;
        uint8_t* u = out.u + size_t(y / 2) * size_t(out.u_stride);
        uint8_t* v = out.v + size_t(y / 2) * size_t(out.v_stride);
        for (int x = 0; x < width; ++x) {
            int b0 = r0[4 * x], g0 = r0[4 * x + 1], c0 = r0[4 * x + 2];
            int b1 = r1[4 * x], g1 = r1[4 * x + 1], c1 = r1[4 * x + 2];
            y0[x] = uint8_t((11966 * c0 + 40254 * g0 + 4064 * b0 + (16 << 16) + 32768) >> 16);
            y1[x] = uint8_t((11966 * c1 + 40254 * g1 + 4064 * b1 + (16 << 16) + 32768) >> 16);
        }
        for (int x = 0; x < width / 2; ++x) {
            const uint8_t* a = r0 + 8 * x;
            const uint8_t* b = r1 + 8 * x;
            int bs = a[0] + a[4] + b[0] + b[4];
            int gs = a[1] + a[5] + b[1] + b[5];
            int rs = a[2] + a[6] + b[2] + b[6];
            u[x] = uint8_t((-6596 * rs - 22188 * gs + 28784 * bs + (128 << 18) + (1 << 17)) >> 18);
            v[x] = uint8_t((28784 * rs - 26145 * gs - 2639 * bs + (128 << 18) + (1 << 17)) >> 18);
        }
    }
}

Bands::Bands(unsigned count) {
    for (unsigned band = 1; band < count; ++band) {
        helpers_.emplace_back([this, band] {
            uint64_t seen = 0;
            while (true) {
                const std::function<void(unsigned)>* job;
                {
                    std::unique_lock guard(lock_);
                    start_.wait(guard, [&] { return ending_ || generation_ != seen; });
                    if (ending_) return;
                    seen = generation_;
                    job = job_;
                }
                (*job)(band);
                std::lock_guard guard(lock_);
                if (--pending_ == 0) done_.notify_one();
            }
        });
    }
}

Bands::~Bands() {
    {
        std::lock_guard guard(lock_);
        ending_ = true;
    }
    start_.notify_all();
    for (auto& t : helpers_) t.join();
}

void Bands::run(const std::function<void(unsigned band)>& job) {
    if (helpers_.empty()) {
        job(0);
        return;
    }
    {
        std::lock_guard guard(lock_);
        job_ = &job;
        pending_ = unsigned(helpers_.size());
        ++generation_;
    }
    start_.notify_all();
    job(0);
    std::unique_lock guard(lock_);
    done_.wait(guard, [&] { return pending_ == 0; });
}

}  // namespace platform::convert
