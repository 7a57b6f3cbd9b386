#pragma once
// Internal to the live encoder: screen pixels (8-bit BGRA, full-range sRGB) to the encoder's
// picture (8-bit 4:2:0 planes, limited-range BT.709), split into bands of rows that run on
// helper threads, so a large display converts within a frame's time.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "pixels/bt709.hpp"

namespace platform::convert {

// Runs one job in bands on a few threads of its own (the caller takes the first band).
class Bands {
public:
    explicit Bands(unsigned count);
    ~Bands();
    Bands(const Bands&) = delete;
    Bands& operator=(const Bands&) = delete;

    unsigned count() const { return unsigned(helpers_.size()) + 1; }
    void run(const std::function<void(unsigned band)>& job);

private:
    std::mutex lock_;
    std::condition_variable start_;
    std::condition_variable done_;
    const std::function<void(unsigned)>* job_ = nullptr;
    uint64_t generation_ = 0;
    unsigned pending_ = 0;
    bool ending_ = false;
    std::vector<std::thread> helpers_;
};

// How many bands a picture of this size is converted in: up to 1440p one thread converts in a
// few milliseconds; larger pictures are split into bands of about two million pixels, at most
// four (4K in four).
unsigned band_count(uint32_t width, uint32_t height);

// The whole even-sized picture converted by the shared kernel, in `bands`' bands of whole row
// pairs.
void bgra_to_i420_in_bands(Bands& bands, const uint8_t* bgra, size_t stride, uint32_t width, uint32_t height,
                           const vesperlark::pixels::Planes& out);

}  // namespace platform::convert
