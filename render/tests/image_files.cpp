/*
 * Carries pictures between PNG files, straight RGBA bytes and premultiplied pixel buffers, and
 * measures how far two of them differ. The file functions use libpng's simplified interface, whose
 * control structure must be zeroed and given its version before the first call; failure comes back
 * as false or an empty optional. Premultiplying rounds to whole numbers, so a translucent colour
 * may come back changed from a round trip.
 */
#include "render/tests/image_files.hpp"

#include <png.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace vesperlark::render::testing {

bool write_png(const std::filesystem::path& path, const RgbaImage& image) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    // An opaque picture is written without its alpha channel, a quarter smaller.
    bool opaque = true;
    // Looks at the alpha bytes alone and stops at the first that isn't 255.
    for (size_t i = 3; i < image.rgba.size() && opaque; i += 4) opaque = image.rgba[i] == 255;
    std::vector<uint8_t> rgb;
    if (opaque) {
        rgb.reserve(image.rgba.size() / 4 * 3);
        for (size_t i = 0; i < image.rgba.size(); i += 4) rgb.insert(rgb.end(), {image.rgba[i], image.rgba[i + 1], image.rgba[i + 2]});
    }
    png.format = opaque ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
    // The 0 asks for no conversion to 8 bits. The stride counts bytes, and being positive it means
    // that the top row comes first.
    const int ok = png_image_write_to_file(&png, path.c_str(), 0, opaque ? rgb.data() : image.rgba.data(),
                                           static_cast<png_int_32>(image.width * (opaque ? 3 : 4)), nullptr);
    png_image_free(&png);
    return ok != 0;
}

std::optional<RgbaImage> read_png(const std::filesystem::path& path) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) return std::nullopt;
    // The format must be set between the two read calls: it makes libpng convert to RGBA, and
    // PNG_IMAGE_SIZE below is worked out from it.
    png.format = PNG_FORMAT_RGBA;
    RgbaImage image{png.width, png.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(png))};
    if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) {
        png_image_free(&png);
        return std::nullopt;
    }
    return image;
}

RgbaImage to_rgba(const PixelBuffer& buffer) {
    RgbaImage image{buffer.width(), buffer.height(), std::vector<uint8_t>(buffer.size())};
    const uint8_t* p = buffer.data();
    uint8_t* q = image.rgba.data();
    for (size_t i = 0; i < size_t{buffer.width()} * buffer.height(); ++i, p += 4, q += 4) {
        const unsigned a = p[kAlpha];
        // Divides by alpha, rounded to the nearest. 128 at alpha 127 is stored as 64 and returns
        // as (64 × 255 + 63) / 127 = 129. Alpha 0 gives black, and a colour above its alpha is
        // held at 255.
        auto straight = [a](unsigned c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
        q[0] = static_cast<uint8_t>(straight(p[kRed]));
        q[1] = static_cast<uint8_t>(straight(p[kGreen]));
        q[2] = static_cast<uint8_t>(straight(p[kBlue]));
        q[3] = static_cast<uint8_t>(a);
    }
    return image;
}

PixelBuffer from_rgba(const RgbaImage& image) {
    auto buffer = PixelBuffer::create(image.width, image.height);
    const uint8_t* q = image.rgba.data();
    uint8_t* p = buffer->data();
    for (size_t i = 0; i < size_t{image.width} * image.height; ++i, p += 4, q += 4) {
        const unsigned a = q[3];
        // Adding 127 rounds to the nearest: 255 at alpha 128 gives 128.
        p[kRed] = static_cast<uint8_t>((q[0] * a + 127) / 255);
        p[kGreen] = static_cast<uint8_t>((q[1] * a + 127) / 255);
        p[kBlue] = static_cast<uint8_t>((q[2] * a + 127) / 255);
        p[kAlpha] = static_cast<uint8_t>(a);
    }
    buffer->mark_dirty();
    return std::move(*buffer);
}

double psnr(const RgbaImage& a, const RgbaImage& b) {
    // Pictures of different sizes get the worst score instead of being read out of bounds.
    if (a.width != b.width || a.height != b.height) return 0;
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4)
        for (size_t c = 0; c < 3; ++c) {
            const double d = double(a.rgba[i + c]) - double(b.rgba[i + c]);
            sum += d * d;
            ++count;
        }
    // Without this, equal pictures would divide by zero. A difference of 1 in each channel gives
    // about 48.1 dB.
    if (sum == 0) return std::numeric_limits<double>::infinity();
    return 10 * std::log10(255.0 * 255.0 / (sum / double(count)));
}

}  // namespace vesperlark::render::testing
