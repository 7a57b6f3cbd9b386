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

namespace platform::convert {

struct Planes {
    uint8_t* y;
    int y_stride;
    uint8_t* u;
    int u_stride;
    uint8_t* v;
    int v_stride;
};

// Rows [first, last) of an even-sized picture; first and last even.
void bgra_to_i420(const uint8_t* bgra, size_t stride, int width, int first, int last, const Planes& out);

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

}  // namespace platform::convert
