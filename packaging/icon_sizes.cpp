// Writes the embedded application icon at the freedesktop hicolor sizes, for the install:
//   vesperlark_icon_sizes OUTPUT_FOLDER NAME
// makes OUTPUT_FOLDER/SIZExSIZE/apps/NAME.png for each size, scaled as the window icon is.

#include <png.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/shell/app_icon.hpp"

namespace fs = std::filesystem;

// Decodes the embedded picture once, then scales that same original for each size, so no icon is
// made from an already reduced one. The first file that can't be written ends the run with code 1,
// leaving the icons made before it in place.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: vesperlark_icon_sizes OUTPUT_FOLDER NAME\n", stderr);
        return 2;
    }
    auto image = vesperlark::shell::decode_png(vesperlark::shell::app_icon_png());
    if (!image) {
        std::fputs("The embedded icon can't be decoded.\n", stderr);
        return 1;
    }
    for (uint32_t size : {16u, 22u, 24u, 32u, 48u, 64u, 128u, 256u, 512u}) {
        auto scaled = vesperlark::shell::scale_lanczos3(*image, size, size);
        fs::path folder = fs::path(argv[1]) / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
        std::error_code ec;
        // A failure here isn't reported by itself; the write below then fails and names the file.
        fs::create_directories(folder, ec);
        fs::path file = folder / (std::string(argv[2]) + ".png");
        png_image out{};
        out.version = PNG_IMAGE_VERSION;
        out.width = scaled.width;
        out.height = scaled.height;
        out.format = PNG_FORMAT_RGBA;
        // The 0 after the pixels tells libpng that the rows follow each other without padding.
        if (!png_image_write_to_file(&out, file.c_str(), 0, scaled.pixels.data(), 0, nullptr)) {
            std::fprintf(stderr, "%s can't be written: %s\n", file.c_str(), out.message);
            return 1;
        }
    }
    return 0;
}
