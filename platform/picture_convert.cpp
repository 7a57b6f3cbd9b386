/*
 * Splits one picture's conversion between the calling thread and helpers that stay parked between
 * pictures. A run publishes its job under the lock, does band 0 itself and returns once the
 * helpers have counted down to zero. Runs must not overlap, as they share one job slot and one
 * counter.
 */
#include "platform/picture_convert.hpp"

#include <algorithm>

namespace platform::convert {

unsigned band_count(uint32_t width, uint32_t height) {
    const size_t pixels = size_t{width} * height;
    // 3440 × 1440 is 4,953,600 pixels and gives 2 bands; just above the threshold the division
    // gives 1, which is raised to 2.
    return pixels <= 2560u * 1440u ? 1u : unsigned(std::clamp<size_t>(pixels / 2'000'000, 2, 4));
}

void bgra_to_i420_in_bands(Bands& bands, const uint8_t* bgra, size_t stride, uint32_t width, uint32_t height,
                           const vesperlark::pixels::Planes& out) {
    const unsigned count = bands.count();
    bands.run([&](unsigned band) {
        // Bands of whole row pairs.
        const uint32_t pairs = height / 2;
        // Multiplying before dividing spreads the remainder without gaps: 5 pairs in 4 bands start
        // at rows 0, 2, 4 and 6 and end at 10.
        const uint32_t first = uint32_t(size_t{band} * pairs / count * 2);
        const uint32_t last = uint32_t(size_t{band + 1} * pairs / count * 2);
        vesperlark::pixels::bgra_to_i420(bgra, stride, width, first, last, out);
    });
}

Bands::Bands(unsigned count) {
    for (unsigned band = 1; band < count; ++band) {
        helpers_.emplace_back([this, band] {
            uint64_t seen = 0;
            while (true) {
                const std::function<void(unsigned)>* job;
                {
                    std::unique_lock guard(lock_);
                    // The generation lets a helper that missed the notify still find its job, and
                    // stops it from running the same one twice.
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
        // Only the address is kept; the wait at the end keeps the caller's job alive while helpers
        // use it.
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
