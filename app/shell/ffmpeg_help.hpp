#pragma once
// What a panel shows when ffmpeg can be neither found nor downloaded: why it is needed, a
// copyable install command, and where a hand-installed ffmpeg is looked for first.

#include <string_view>

#include "ui/element.hpp"

namespace vesperlark::ffmpeg_help {

// The one-line install command (Debian's package) and the page that offers Linux builds for
// download.
inline constexpr std::string_view install_command = "sudo apt install ffmpeg";
inline constexpr std::string_view download_page = "https://ffmpeg.org/download.html#build-linux";

ui::Element FfmpegHelp();

}  // namespace vesperlark::ffmpeg_help
