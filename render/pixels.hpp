#pragma once
// The rasteriser's buffers: pixel buffers, 8-bit coverage masks and paths, over Cairo.
//
// Pixel byte order. Every pixel buffer of this module holds premultiplied 8-bit pixels in
// Cairo's own memory order, which on x86-64 (little-endian ARGB32) is B, G, R, A, rows from
// top to bottom, 4 × width bytes per row, no gaps. The export converts decoded frames into this
// order and hands composed frames to the GIF encoder as "bgra", without any other per-pixel
// reordering (see render/README.md).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

struct _cairo_surface;
struct cairo_path;

namespace vesperlark::render {

// Byte positions of the channels inside one pixel.
inline constexpr int kBlue = 0;
inline constexpr int kGreen = 1;
inline constexpr int kRed = 2;
inline constexpr int kAlpha = 3;

// The largest side Cairo accepts for an image surface.
inline constexpr uint32_t kMaxSide = 32767;

class PixelBuffer {
public:
    // A new buffer of that size, every byte 0; none for a zero or too large size.
    static std::optional<PixelBuffer> create(uint32_t width, uint32_t height);
    // A buffer over bytes owned by the caller (4 × width × height of them), which must outlive
    // it; none when the size is zero, too large or does not match the bytes.
    static std::optional<PixelBuffer> wrap(std::span<uint8_t> bytes, uint32_t width, uint32_t height);

    PixelBuffer(PixelBuffer&& other) noexcept;
    PixelBuffer& operator=(PixelBuffer&& other) noexcept;
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;
    ~PixelBuffer();

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_t{width_} * height_ * 4; }
    std::span<uint8_t> bytes() { return {data_, size()}; }
    std::span<const uint8_t> bytes() const { return {data_, size()}; }

    // For drawing into it or from it. Callers that change the bytes directly around Cairo
    // drawing call mark_dirty() afterwards.
    _cairo_surface* surface() const { return surface_; }
    void mark_dirty();

private:
    PixelBuffer(_cairo_surface* surface, uint8_t* data, uint32_t width, uint32_t height)
        : surface_(surface), data_(data), width_(width), height_(height) {}

    _cairo_surface* surface_ = nullptr;
    uint8_t* data_ = nullptr;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
};

// An 8-bit coverage mask: one byte per pixel, rows `stride()` bytes apart (Cairo pads them to
// a multiple of four).
class CoverageMask {
public:
    static std::optional<CoverageMask> create(uint32_t width, uint32_t height);

    CoverageMask(CoverageMask&& other) noexcept;
    CoverageMask& operator=(CoverageMask&& other) noexcept;
    CoverageMask(const CoverageMask&) = delete;
    CoverageMask& operator=(const CoverageMask&) = delete;
    ~CoverageMask();

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    size_t stride() const { return stride_; }
    const uint8_t* data() const { return data_; }
    const uint8_t* row(uint32_t y) const { return data_ + y * stride_; }
    uint8_t at(uint32_t x, uint32_t y) const { return data_[y * stride_ + x]; }
    _cairo_surface* surface() const { return surface_; }

private:
    CoverageMask(_cairo_surface* surface, uint8_t* data, uint32_t width, uint32_t height, size_t stride)
        : surface_(surface), data_(data), width_(width), height_(height), stride_(stride) {}

    _cairo_surface* surface_ = nullptr;
    uint8_t* data_ = nullptr;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    size_t stride_ = 0;
};

// A path built once and appended to many drawings.
class Path {
public:
    Path() = default;
    explicit Path(cairo_path* path) : path_(path) {}
    Path(Path&& other) noexcept;
    Path& operator=(Path&& other) noexcept;
    Path(const Path&) = delete;
    Path& operator=(const Path&) = delete;
    ~Path();

    const cairo_path* get() const { return path_; }
    bool empty() const { return path_ == nullptr; }

private:
    cairo_path* path_ = nullptr;
};

}  // namespace vesperlark::render
