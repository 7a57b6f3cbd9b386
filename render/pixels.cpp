/*
 * Obtains, moves and releases the Cairo objects behind pixel buffers, coverage masks and paths.
 * The factories check the size first and Cairo's status next, then pass a valid surface to a
 * private constructor, so a failure comes back as an empty optional. The data pointer is borrowed
 * from the surface, or from the caller for a wrapped buffer, and is never freed on its own. A move
 * leaves null behind in its source, which keeps one owner for each Cairo object and lets
 * destructors run on emptied objects.
 */
#include "render/pixels.hpp"

#include <cairo.h>

#include <utility>

namespace vesperlark::render {

namespace {

// Sides from 1 to 32767 pass; 0 and 32768 don't. The limit also keeps the callers' casts to int
// and the row length lossless: 32767 × 4 is 131068 bytes.
bool size_allowed(uint32_t width, uint32_t height) {
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide;
}

// Cairo reports a failed creation through a surface in an error state, not a null pointer, so the
// status has to be asked. The failed surface is released here and callers need only test for null.
cairo_surface_t* checked(cairo_surface_t* surface) {
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) return surface;
    cairo_surface_destroy(surface);
    return nullptr;
}

}  // namespace

std::optional<PixelBuffer> PixelBuffer::create(uint32_t width, uint32_t height) {
    if (!size_allowed(width, height)) return std::nullopt;
    cairo_surface_t* surface =
        checked(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height)));
    if (!surface) return std::nullopt;
    // ARGB32 rows are exactly 4 × width bytes, so the buffer has no gaps.
    if (cairo_image_surface_get_stride(surface) != static_cast<int>(width) * 4) {
        cairo_surface_destroy(surface);
        return std::nullopt;
    }
    return PixelBuffer(surface, cairo_image_surface_get_data(surface), width, height);
}

std::optional<PixelBuffer> PixelBuffer::wrap(std::span<uint8_t> bytes, uint32_t width, uint32_t height) {
    // The length must match exactly: 2 × 3 pixels need 24 bytes, and a longer span is refused as
    // well.
    if (!size_allowed(width, height) || bytes.size() != size_t{width} * height * 4) return std::nullopt;
    cairo_surface_t* surface = checked(cairo_image_surface_create_for_data(
        bytes.data(), CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height),
        static_cast<int>(width) * 4));
    if (!surface) return std::nullopt;
    // Destroying this surface later leaves the caller's bytes allocated.
    return PixelBuffer(surface, bytes.data(), width, height);
}

// The emptied source reports a size of 0 and an empty byte span.
PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : surface_(std::exchange(other.surface_, nullptr)),
      data_(std::exchange(other.data_, nullptr)),
      width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)) {}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
    // Without this test a self-move would destroy the surface and then keep the pointer to it.
    if (this != &other) {
        if (surface_) cairo_surface_destroy(surface_);
        surface_ = std::exchange(other.surface_, nullptr);
        data_ = std::exchange(other.data_, nullptr);
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
    }
    return *this;
}

PixelBuffer::~PixelBuffer() {
    if (surface_) cairo_surface_destroy(surface_);
}

void PixelBuffer::mark_dirty() {
    if (surface_) cairo_surface_mark_dirty(surface_);
}

std::optional<CoverageMask> CoverageMask::create(uint32_t width, uint32_t height) {
    if (!size_allowed(width, height)) return std::nullopt;
    cairo_surface_t* surface =
        checked(cairo_image_surface_create(CAIRO_FORMAT_A8, static_cast<int>(width), static_cast<int>(height)));
    if (!surface) return std::nullopt;
    // The stride is taken from Cairo, not from the width: a mask 5 pixels wide has rows 8 bytes
    // apart.
    return CoverageMask(surface, cairo_image_surface_get_data(surface), width, height,
                        static_cast<size_t>(cairo_image_surface_get_stride(surface)));
}

CoverageMask::CoverageMask(CoverageMask&& other) noexcept
    : surface_(std::exchange(other.surface_, nullptr)),
      data_(std::exchange(other.data_, nullptr)),
      width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      stride_(std::exchange(other.stride_, 0)) {}

CoverageMask& CoverageMask::operator=(CoverageMask&& other) noexcept {
    if (this != &other) {
        if (surface_) cairo_surface_destroy(surface_);
        surface_ = std::exchange(other.surface_, nullptr);
        data_ = std::exchange(other.data_, nullptr);
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
        stride_ = std::exchange(other.stride_, 0);
    }
    return *this;
}

CoverageMask::~CoverageMask() {
    if (surface_) cairo_surface_destroy(surface_);
}

Path::Path(Path&& other) noexcept : path_(std::exchange(other.path_, nullptr)) {}

Path& Path::operator=(Path&& other) noexcept {
    if (this != &other) {
        // The path held until now is released before the new one is taken over.
        if (path_) cairo_path_destroy(path_);
        path_ = std::exchange(other.path_, nullptr);
    }
    return *this;
}

Path::~Path() {
    if (path_) cairo_path_destroy(path_);
}

}  // namespace vesperlark::render
