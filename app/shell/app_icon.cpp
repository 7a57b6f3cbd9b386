/*
 * Decodes PNG bytes with libpng into packed RGBA pixels and resamples them, first along the rows
 * and then along the columns. For one axis, make_taps works out which source pixels feed each
 * output pixel and with what weight; scale_lanczos3 calls it once for the width and once for the
 * height, so the cost grows with the two kernel widths added, not multiplied. tray_icon_image and
 * window_icon_image join decoding and scaling, and pass a decoding failure on as an empty
 * optional.
 */
#include "app/shell/app_icon.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <numbers>

extern const std::string_view embedded_app_icon_png;

namespace vesperlark::shell {
namespace {

double lanczos3(double x) {
    x = std::abs(x);
    // The formula is 0/0 at the centre, so its limit, 1, is returned there.
    if (x < 1e-9) return 1.0;
    if (x >= 3.0) return 0.0;
    double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// For each output position: the first source index and the normalised weights that cover it.
struct Taps {
    std::vector<uint32_t> first;
    std::vector<uint32_t> count;
    std::vector<double> weights;  // `max_taps` per output position
    uint32_t max_taps = 0;
};

Taps make_taps(uint32_t from, uint32_t to) {
    double ratio = static_cast<double>(from) / to;
    double stretch = std::max(ratio, 1.0);  // widen the kernel when shrinking, to filter out detail
    double support = 3.0 * stretch;
    Taps taps;
    // Room for the widest window: 1024 to 64 gives ratio 16 and support 48, so 97 slots, while
    // enlarging gives support 3 and 7 slots.
    taps.max_taps = static_cast<uint32_t>(std::ceil(support) * 2 + 1);
    taps.first.resize(to);
    taps.count.resize(to);
    taps.weights.assign(static_cast<size_t>(to) * taps.max_taps, 0.0);
    for (uint32_t i = 0; i < to; ++i) {
        // Pixel centres lie at half positions. With 1024 to 64, output 0 is centred on source 8.0;
        // its window of -40 to 56 is cut to 0 to 56, as nothing lies before the first pixel.
        double centre = (i + 0.5) * ratio;
        auto lo = static_cast<int64_t>(std::floor(centre - support));
        auto hi = static_cast<int64_t>(std::ceil(centre + support));
        lo = std::max<int64_t>(lo, 0);
        hi = std::min<int64_t>(hi, from);
        double* w = &taps.weights[static_cast<size_t>(i) * taps.max_taps];
        double sum = 0;
        uint32_t n = 0;
        for (int64_t j = lo; j < hi && n < taps.max_taps; ++j, ++n) {
            w[n] = lanczos3((static_cast<double>(j) + 0.5 - centre) / stretch);
            sum += w[n];
        }
        // Dividing by the sum makes the weights add up to 1, so a flat area keeps its value even
        // where the window was cut at an edge.
        if (sum != 0)
            for (uint32_t k = 0; k < n; ++k) w[k] /= sum;
        taps.first[i] = static_cast<uint32_t>(lo);
        taps.count[i] = n;
    }
    return taps;
}

// Clamps because the kernel's negative lobes can push a value past either end: 255.7 rounds to 256
// and becomes 255.
uint8_t to_byte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

std::string_view app_icon_png() { return embedded_app_icon_png; }

std::optional<RgbaImage> decode_png(std::string_view bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
    // Has libpng convert the source to 8-bit RGBA. It must be set before PNG_IMAGE_SIZE and the
    // final read, which both depend on it.
    image.format = PNG_FORMAT_RGBA;
    // Guard the allocation against absurd sizes in a damaged header.
    if (image.width == 0 || image.height == 0 || uint64_t(image.width) * image.height > (uint64_t(1) << 28)) {
        png_image_free(&image);
        return std::nullopt;
    }
    RgbaImage out;
    out.width = image.width;
    out.height = image.height;
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

RgbaImage scale_lanczos3(const RgbaImage& image, uint32_t width, uint32_t height) {
    width = std::max<uint32_t>(width, 1);
    height = std::max<uint32_t>(height, 1);
    const uint32_t sw = image.width, sh = image.height;

    // Premultiplied source in floating point.
    std::vector<double> src(static_cast<size_t>(sw) * sh * 4);
    for (size_t p = 0; p < static_cast<size_t>(sw) * sh; ++p) {
        double a = image.pixels[p * 4 + 3];
        // Red 200 at alpha 51 is stored as 40, so a pixel adds only as much colour as it covers.
        for (int c = 0; c < 3; ++c) src[p * 4 + c] = image.pixels[p * 4 + c] * a / 255.0;
        src[p * 4 + 3] = a;
    }

    // Rows first (sh rows of `width`), then columns.
    Taps across = make_taps(sw, width);
    std::vector<double> mid(static_cast<size_t>(width) * sh * 4, 0.0);
    for (uint32_t y = 0; y < sh; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const double* w = &across.weights[static_cast<size_t>(x) * across.max_taps];
            double* o = &mid[(static_cast<size_t>(y) * width + x) * 4];
            for (uint32_t k = 0; k < across.count[x]; ++k) {
                const double* s = &src[(static_cast<size_t>(y) * sw + across.first[x] + k) * 4];
                for (int c = 0; c < 4; ++c) o[c] += w[k] * s[c];
            }
        }

    Taps down = make_taps(sh, height);
    RgbaImage out;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<size_t>(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        const double* w = &down.weights[static_cast<size_t>(y) * down.max_taps];
        for (uint32_t x = 0; x < width; ++x) {
            double acc[4] = {0, 0, 0, 0};
            for (uint32_t k = 0; k < down.count[y]; ++k) {
                const double* s = &mid[(static_cast<size_t>(down.first[y] + k) * width + x) * 4];
                for (int c = 0; c < 4; ++c) acc[c] += w[k] * s[c];
            }
            double a = std::clamp(acc[3], 0.0, 255.0);
            uint8_t* o = &out.pixels[(static_cast<size_t>(y) * width + x) * 4];
            // Undoes the premultiplication: 40 at alpha 51 gives 200 again. Alpha 0 has no colour
            // to recover and would divide by zero.
            for (int c = 0; c < 3; ++c) o[c] = a > 0 ? to_byte(acc[c] * 255.0 / a) : 0;
            o[3] = to_byte(a);
        }
    }
    return out;
}

std::optional<RgbaImage> tray_icon_image(std::string_view png, uint32_t size) {
    auto image = decode_png(png);
    if (!image) return std::nullopt;
    if (image->height <= size) return image;
    // 1920 x 1080 at size 24 gives 42.67, which rounds to 43.
    double width = static_cast<double>(image->width) * size / image->height;
    auto w = static_cast<uint32_t>(std::max(1.0, std::round(width)));
    return scale_lanczos3(*image, w, size);
}

std::optional<RgbaImage> window_icon_image() {
    auto image = decode_png(app_icon_png());
    if (!image) return std::nullopt;
    return scale_lanczos3(*image, 64, 64);
}

}  // namespace vesperlark::shell
