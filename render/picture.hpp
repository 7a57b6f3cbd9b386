#pragma once
// Background pictures: PNG and JPEG files decoded with libpng and libjpeg-turbo into
// premultiplied pixels in this module's byte order (render/pixels.hpp).

#include <filesystem>
#include <span>

#include "base/result.hpp"
#include "render/pixels.hpp"

namespace vesperlark::render {

// Fails with "The picture is empty", "The picture can't be drawn", the system's text when the
// file can't be read, or the decoder's own description of what is wrong with it.
base::Result<PixelBuffer> load_background_picture(const std::filesystem::path& path);

// The same from the file's bytes.
base::Result<PixelBuffer> decode_background_picture(std::span<const uint8_t> bytes);

}  // namespace vesperlark::render
