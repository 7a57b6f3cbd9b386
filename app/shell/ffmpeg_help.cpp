/*
 * Builds the panel as one element tree: the install command in a Snippet, then hints with a
 * download link and the folder for a hand-installed copy. Its one handler opens the download page
 * through shellworks.
 */
#include "app/shell/ffmpeg_help.hpp"

#include <string>

#include "app/shell/snippet.hpp"
#include "base/unicode.hpp"
#include "ffmpeg/ffmpeg.hpp"
#include "shellworks/link.hpp"

namespace vesperlark::ffmpeg_help {

using ui::el;
using ui::Element;

Element FfmpegHelp() {
    auto open_ffmpeg_download_page = [] { (void)shellworks::open_link(download_page); };
    // The link's "#" is never followed: prevent_default stops the jump and the click handler opens
    // the page instead. The folder path is sanitised because Linux paths may hold bytes that
    // aren't UTF-8.
    return el("div").cls("ffmpeg-help")(
        el("p")("Vesperlark needs ffmpeg to read and export videos, and couldn't download it. Install it yourself, then "
                "try again:"),
        ui::component(shell::Snippet, {std::string(install_command)}),
        el("p").cls("hint")("Paste it in a terminal. If you can't install packages on this computer, ask IT to install "
                            "ffmpeg, or download it below and unpack it."),
        el("p").cls("hint")("Or ",
                            el("a").attr("href", "#").on("click", open_ffmpeg_download_page,
                                                         {.prevent_default = true})("download ffmpeg"),
                            " and put ffmpeg in ", el("code")(base::sanitize_utf8(tools::tools_folder().string())),
                            " and make it executable."));
}

}  // namespace vesperlark::ffmpeg_help
