#pragma once
// Test helpers: PNG files of pixel buffers (for golden frames and picture fixtures) and the
// peak signal-to-noise ratio between two frames.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "render/pixels.hpp"

namespace vesperlark::render::testing {

// Straight RGBA bytes, 4 × width per row.
struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

// Writes straight RGBA as an 8-bit RGBA PNG; false on failure.
bool write_png(const std::filesystem::path& path, const RgbaImage& image);
std::optional<RgbaImage> read_png(const std::filesystem::path& path);

// A buffer of this module (premultiplied, Cairo's order) as straight RGBA, and back.
RgbaImage to_rgba(const PixelBuffer& buffer);
PixelBuffer from_rgba(const RgbaImage& image);

// PSNR in dB over the red, green and blue channels; infinity for identical pictures.
double psnr(const RgbaImage& a, const RgbaImage& b);

}  // namespace vesperlark::render::testing
