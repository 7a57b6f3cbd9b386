#pragma once
// The pointer's position and the state of its two main buttons.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "base/result.hpp"

namespace platform {

struct PointerState {
    int32_t x = 0;  // physical pixels of the virtual screen
    int32_t y = 0;
    bool left = false;   // the main button is down
    bool right = false;  // the secondary button is down
};

// Reads the pointer again and again over one connection to the display; for one thread.
class PointerReader {
public:
    static base::Result<PointerReader> open();
    PointerReader(PointerReader&&) noexcept;
    PointerReader& operator=(PointerReader&&) noexcept;
    ~PointerReader();

    // Empty when the position can't be read this time.
    std::optional<PointerState> read();

private:
    struct Impl;
    explicit PointerReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// One reading of the pointer's position; empty when it can't be read.
std::optional<std::pair<int32_t, int32_t>> pointer_position();

}  // namespace platform
