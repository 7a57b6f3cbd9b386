#pragma once
// The embedded application icon (a 1024 x 1024 PNG with alpha) and its scaling for the
// window icon and the notification-area icon. Scaling is Lanczos3 (a windowed sinc of radius
// 3) over premultiplied colour, so that transparent edges don't darken.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vesperlark::shell {

// 8 bits per channel, RGBA, rows one after another without gaps.
struct RgbaImage {
    std::vector<uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
};

// The PNG bytes compiled into the program.
std::string_view app_icon_png();

std::optional<RgbaImage> decode_png(std::string_view bytes);

// The image resampled to exactly width x height (both at least 1).
RgbaImage scale_lanczos3(const RgbaImage& image, uint32_t width, uint32_t height);

// The decoded picture, scaled down with Lanczos3 to the asked height (the width keeps the
// aspect ratio, rounded, at least 1) when it is taller than that; none when it doesn't decode.
std::optional<RgbaImage> tray_icon_image(std::string_view png, uint32_t size);

// The main window's icon: the embedded picture scaled to exactly 64 x 64 whatever its aspect;
// none when it can't be decoded.
std::optional<RgbaImage> window_icon_image();

}  // namespace vesperlark::shell
