#pragma once
// The ffmpeg command lines of an export: the decoder that turns the recording into raw frames
// on its standard output, and the encoders that read composed raw frames on their standard
// input. Decoded frames come as "yuv420p" with the BT.601 matrix and TV range (whatever the
// recording's own), which the composing threads turn into the renderer's pixels
// (export/yuv.hpp): ffmpeg's conversion to "bgra" ran on one thread of the decoder, and the pipe
// carries 1.5 bytes a pixel instead of 4. The MP4 encoder reads "yuv420p" that the composing
// threads converted, the GIF's runs read "bgra".
//
// A GIF is made in two runs over the same frames, so that no run holds more than a frame or
// two: the first finds the palette (into a file of the export's private folder), the second
// maps the frames onto it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <utility>
#include <vector>

#include "core/zoom.hpp"
#include "ffmpeg/probe.hpp"
#include "export/yuv.hpp"

namespace vesperlark::exporting {

// The raw pixel format of composed frames (the GIF's encoders).
inline constexpr std::string_view raw_pixel_format = "bgra";

// The decoder's raw pixel format.
inline constexpr std::string_view decoded_pixel_format = "yuv420p";
// The decoder's threads ("-threads"), whatever the machine.
inline constexpr std::string_view decoder_threads = "4";

// A graph longer than this goes to ffmpeg as a file (-filter_complex_script): one argument of
// a command line may hold at most 128 KiB here.
inline constexpr size_t longest_graph_argument = 64 * 1024;

// "-c:v libx264 -preset medium -b:v …" with width × height × fps / 10 bits a second, at least
// 2,000,000.
std::vector<std::string> h264_video_args(uint32_t width, uint32_t height, uint32_t fps);

// The size the recording is decoded at: as wide as the content box at the largest zoom needs,
// never wider than the recording, even and at least 2 on both sides.
// `box_width` is the content box's width in output pixels at time 0.
std::pair<uint32_t, uint32_t> decode_size(float box_width, const std::vector<core::Zoom>& zooms,
                                          uint32_t recording_width, uint32_t recording_height);

// Frames expected: ceil(kept length × fps / speed), at least 1.
uint64_t expected_frames(double kept_length, uint32_t fps, double speed);

// "fps=30.000000,scale=1280:720:flags=bicubic:out_color_matrix=bt601:out_range=tv" and the
// rest of the decoder's arguments. The scale filter converts a recording of another matrix,
// range or pixel format; one already in that matrix, TV range and yuv420p is only scaled (the
// conversion between matrices costs more than the whole decoding), so the matrix asked for is
// the recording's own where it is one of the two. With `convert` false the filter names no
// colours ("fps=30.000000,scale=1280:720:flags=bicubic"): for a recording whose frames are
// already what the colours ask for (`decodes_as_recorded`) that gives the same bytes, and
// spares a pass over every frame that the colour options cost even when nothing changes.
// `untagged_as_bt709`: the recording carries no matrix and reads as BT.709 by its size
// (`MediaProbe::reads_as_bt709`), which the filter then has to be told.
std::vector<std::string> decoder_arguments(const std::filesystem::path& recording, double rate, uint32_t width,
                                           uint32_t height, DecodedMatrix matrix = DecodedMatrix::Bt601,
                                           bool convert = true, bool untagged_as_bt709 = false);

// Whether ffmpeg's description tells a recording decoded as yuv420p, TV range, of `matrix`:
// that pixel format, not tagged full range, and read as that matrix (tagged so, or untagged
// and read so by its size: `MediaProbe::reads_as_bt709`).
bool decodes_as_recorded(const tools::MediaProbe& probe, DecodedMatrix matrix);

struct Mp4Encoder {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps = 30;
    std::filesystem::path recording;
    std::vector<std::filesystem::path> music;  // inputs 2, 3, …
    std::optional<std::string> graph;          // the sound graph, ending in "[aout]"
    std::optional<std::filesystem::path> graph_script;  // the graph's file, given instead of it
    bool mute = false;
    bool burn = false;  // "captions.srt" in the working folder is drawn into the picture
    std::filesystem::path output;
};

std::vector<std::string> mp4_encoder_arguments(const Mp4Encoder& encoder);

// The first GIF run: the palette of all frames into `palette` (a PNG file).
std::vector<std::string> gif_palette_arguments(uint32_t width, uint32_t height, uint32_t fps,
                                               const std::filesystem::path& palette);
// The second GIF run: the frames through that palette into the looping GIF.
std::vector<std::string> gif_encoder_arguments(uint32_t width, uint32_t height, uint32_t fps,
                                               const std::filesystem::path& palette,
                                               const std::filesystem::path& output);

}  // namespace vesperlark::exporting
