#pragma once
// What ffmpeg's description of a media file tells about its sound and its picture's colours.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vesperlark::tools {

struct MediaProbe {
    size_t sound_streams = 0;  // lines of the description that hold both "Stream #" and "Audio:"
    // The first video stream's pixel format as ffmpeg names it ("yuv420p"), whether it is
    // tagged full range ("pc"), and the matrix its colour item names ("smpte170m"; empty
    // when untagged).
    std::string pixel_format;
    bool full_range = false;
    std::string matrix;
    // The picture's size from the same line ("1920x1080"); 0 when it can't be read.
    uint32_t width = 0;
    uint32_t height = 0;
    // The input's length in seconds, from its line "  Duration: 00:00:10.04, start: …" (to the
    // hundredth: ffmpeg rounds it so); none when it reads "N/A" or is missing.
    std::optional<double> duration;

    bool bt709() const { return matrix == "bt709"; }  // tagged with the BT.709 matrix
    bool untagged() const { return matrix.empty() || matrix == "unknown"; }
    // How the common players read the picture's colours: by its matrix tag, and an untagged
    // picture as BT.709 from 1280×720 up and as BT.601 below.
    bool reads_as_bt709() const { return bt709() || (untagged() && (width >= 1280 || height >= 720)); }
};

// Reads ffmpeg's description of a file (its standard error after "-i"). The video stream's
// line reads like "Video: h264 (High), yuv420p(tv, bt709, progressive), 1920x1080, …": the
// colour item in the pixel format's brackets names the matrix first ("bt709", or
// "bt709/bt709/iec61966-2-1" when primaries or transfer differ); untagged streams have none.
MediaProbe read_media_description(std::string_view text);

// Runs ffmpeg on the file and reads its description. Fails only when ffmpeg can't be started.
base::Result<MediaProbe> probe_media(const std::filesystem::path& ffmpeg, const std::filesystem::path& file);

// The number of sound streams of the file (probe_media).
base::Result<size_t> probe_sound_streams(const std::filesystem::path& ffmpeg, const std::filesystem::path& file);

// Filter-graph text that makes one sound stream of all `count` sound streams of ffmpeg input
// `input`, without an output label of its own.
std::string sound_streams_filter(unsigned input, size_t count);

}  // namespace vesperlark::tools
