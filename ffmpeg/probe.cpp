/*
 * Learns about a media file by running ffmpeg with an input and no output, then reading the text
 * it leaves on standard error. read_media_description goes through that text once, line by line,
 * and the small parsers before it fill one MediaProbe, leaving a field at its default where the
 * text doesn't fit. sound_streams_filter then puts the number of sound streams to use: it writes
 * the graph that joins them into one, which measure_loudness runs.
 */
#include "ffmpeg/probe.hpp"

#include <fmt/format.h>

#include <charconv>

#include "base/unicode.hpp"
#include "ffmpeg/ffmpeg.hpp"

namespace vesperlark::tools {

namespace {

// ", 1920x1080 [SAR 1:1 DAR 16:9], …" after the pixel format: the picture's size.
void read_size(std::string_view rest, MediaProbe& probe) {
    if (!rest.starts_with(", ")) return;
    rest.remove_prefix(2);
    const char* p = rest.data();
    const char* end = p + rest.size();
    uint32_t w = 0, h = 0;
    auto a = std::from_chars(p, end, w);
    if (a.ec != std::errc() || a.ptr == end || *a.ptr != 'x') return;
    auto b = std::from_chars(a.ptr + 1, end, h);
    if (b.ec != std::errc()) return;
    // Set together, and only after both numbers were read, so a width without a readable height
    // leaves the size at 0x0.
    probe.width = w;
    probe.height = h;
}

// A video stream's line: the pixel format right after the codec's part, then in its brackets
// the range ("tv" or "pc"), the field order and the colour item, whose first name is the matrix.
void read_video_line(std::string_view line, MediaProbe& probe) {
    size_t at = line.find("Video:");
    if (at == std::string_view::npos) return;
    line.remove_prefix(at);
    // The codec's part ends at the first ", "; the pixel format follows.
    at = line.find(", ");
    if (at == std::string_view::npos) return;
    line.remove_prefix(at + 2);
    // "yuv420p(tv, bt709)" is cut at the bracket and "yuv420p, 1920x1080" at the comma; the comma
    // stays in the rest because read_size expects it.
    const size_t open = line.find_first_of("(,");
    probe.pixel_format = std::string(line.substr(0, open));
    if (open == std::string_view::npos) return;
    if (line[open] != '(') {
        read_size(line.substr(open), probe);
        return;
    }
    const size_t close = line.find(')', open);
    if (close == std::string_view::npos) return;
    read_size(line.substr(close + 1), probe);
    std::string_view items = line.substr(open + 1, close - open - 1);
    while (!items.empty()) {
        const size_t comma = items.find(',');
        std::string_view item = items.substr(0, comma);
        items.remove_prefix(comma == std::string_view::npos ? items.size() : comma + 1);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        if (item == "pc") probe.full_range = true;
        const bool field_order = item == "progressive" || item.find(" first") != std::string_view::npos;
        // In "tv, bt709, progressive" the first and last items are passed over and "bt709" becomes
        // the matrix. The first name found stays; later items can still set the full range.
        if (item == "tv" || item == "pc" || field_order || !probe.matrix.empty()) continue;
        probe.matrix = std::string(item.substr(0, item.find('/')));
    }
}

// "HH:MM:SS.hh" at the start of the text, in seconds; none for "N/A" or anything else.
std::optional<double> clock_seconds(std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    unsigned hours = 0, minutes = 0;
    auto h = std::from_chars(p, end, hours);
    if (h.ec != std::errc() || h.ptr == end || *h.ptr != ':') return std::nullopt;
    auto m = std::from_chars(h.ptr + 1, end, minutes);
    if (m.ec != std::errc() || m.ptr == end || *m.ptr != ':') return std::nullopt;
    double seconds = 0;
    auto s = std::from_chars(m.ptr + 1, end, seconds, std::chars_format::fixed);
    if (s.ec != std::errc()) return std::nullopt;
    // "01:02:03.50" gives 3600 + 120 + 3.5 = 3723.5. Text after the seconds, such as ", start: …",
    // is ignored.
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

}  // namespace

MediaProbe read_media_description(std::string_view text) {
    MediaProbe probe;
    bool video_seen = false, length_seen = false;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // The input's length: the first line that starts so (its metadata lines, indented
        // deeper, come before it).
        constexpr std::string_view length = "  Duration: ";
        if (!length_seen && line.starts_with(length)) {
            // Set even when the length reads "N/A", so that no later line can supply one.
            length_seen = true;
            probe.duration = clock_seconds(line.substr(length.size()));
        }
        if (line.find("Stream #") == std::string_view::npos) continue;
        if (line.find("Audio:") != std::string_view::npos) ++probe.sound_streams;
        if (!video_seen && line.find("Video:") != std::string_view::npos) {
            video_seen = true;
            read_video_line(line, probe);
        }
    }
    return probe;
}

base::Result<MediaProbe> probe_media(const std::filesystem::path& ffmpeg, const std::filesystem::path& file) {
    base::RunOptions command = hidden_command(ffmpeg);
    command.arguments = {"-hide_banner", "-nostdin", "-i", ffmpeg_input(file)};
    // Without an output ffmpeg ends with an error status even after a good description, so the
    // status isn't looked at. A file it can't open gives a probe without streams, not an error.
    base::RunOutput ran = TRY(base::run(command));
    return read_media_description(base::sanitize_utf8(ran.errors));
}

base::Result<size_t> probe_sound_streams(const std::filesystem::path& ffmpeg, const std::filesystem::path& file) {
    return TRY(probe_media(ffmpeg, file)).sound_streams;
}

std::string sound_streams_filter(unsigned input, size_t count) {
    // A count of 0 gets the same text as 1, so a caller has to rule out 0 first, as
    // measure_loudness does.
    if (count <= 1) return fmt::format("[{}:a:0]aresample=async=1:first_pts=0", input);
    std::string graph;
    for (size_t i = 0; i < count; ++i) graph += fmt::format("[{}:a:{}]aresample=async=1:first_pts=0[m{}];", input, i, i);
    for (size_t i = 0; i < count; ++i) graph += fmt::format("[m{}]", i);
    // Two streams of input 0 end in "[m0][m1]amix=inputs=2:duration=longest:normalize=0": the mix
    // lasts as long as the longest stream, and the streams are added without being turned down.
    graph += fmt::format("amix=inputs={}:duration=longest:normalize=0", count);
    return graph;
}

}  // namespace vesperlark::tools
