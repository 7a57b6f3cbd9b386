/*
 * Counts a file's sound streams from the description ffmpeg prints to standard error, and writes
 * the filter text that mixes that many streams into one.
 */
#include "export/tools/probe.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "export/tools/ffmpeg.hpp"

namespace vesperlark::tools {

base::Result<size_t> probe_sound_streams(const std::filesystem::path& ffmpeg, const std::filesystem::path& file) {
    base::RunOptions command = hidden_command(ffmpeg);
    command.arguments = {"-hide_banner", "-nostdin", "-i", ffmpeg_input(file)};
    // With an input and no output, ffmpeg describes the file and then exits with an error, so the
    // exit status tells nothing and isn't looked at.
    base::RunOutput ran = TRY(base::run(command));
    std::string text = base::sanitize_utf8(ran.errors);
    size_t streams = 0;
    std::string_view rest(text);
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.find("Stream #") != std::string_view::npos && line.find("Audio:") != std::string_view::npos) ++streams;
    }
    return streams;
}

std::string sound_streams_filter(unsigned input, size_t count) {
    if (count <= 1) return fmt::format("[{}:a:0]aresample=async=1:first_pts=0", input);
    std::string graph;
    for (size_t i = 0; i < count; ++i) graph += fmt::format("[{}:a:{}]aresample=async=1:first_pts=0[m{}];", input, i, i);
    for (size_t i = 0; i < count; ++i) graph += fmt::format("[m{}]", i);
    // Two streams of input 1 end as "[m0][m1]amix=inputs=2"; normalize=0 keeps the streams at
    // their own levels instead of scaling them down.
    graph += fmt::format("amix=inputs={}:duration=longest:normalize=0", count);
    return graph;
}

}  // namespace vesperlark::tools
