/*
 * Builds the argument lists for ffmpeg's decoder and encoders and works out the sizes, rates and
 * frame counts around them; nothing here starts a process. Raw video carries no header, so the
 * width, height, rate and pixel format given to an encoder must match the frames written to its
 * standard input exactly. Within a list the order matters too: options apply to the input or
 * output that follows them, and stream maps refer to inputs by position.
 */
#include "export/commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "export/captions.hpp"
#include "ffmpeg/ffmpeg.hpp"

namespace fs = std::filesystem;

namespace vesperlark::exporting {
namespace {

// To unsigned 32 bits: negative and NaN as 0, too large saturated.
uint32_t to_u32(float v) {
    // Written as a negated comparison so that NaN, for which every comparison is false, also gives
    // 0.
    if (!(v > 0)) return 0;
    // As a float this limit rounds up to 4294967296, so each value that reaches the cast below
    // fits.
    if (v >= 4294967295.0f) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(v);
}

// Rounds down to even, as 853 to 852, and lifts 0 and 1 to 2: yuv420p stores colour at half the
// width and height.
uint32_t even_at_least_two(uint32_t v) {
    v &= ~uint32_t{1};
    return v < 2 ? 2 : v;
}

// The format, size and rate stand before "-i" because they describe that input. Its "-" is
// standard input, which makes the frames input 0 for the maps that follow.
std::vector<std::string> raw_input(uint32_t width, uint32_t height, uint32_t fps,
                                   std::string_view format = raw_pixel_format) {
    return {"-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", std::string(format),
            "-s", fmt::format("{}x{}", width, height), "-r", fmt::format("{}", fps), "-i", "-"};
}

}  // namespace

std::vector<std::string> h264_video_args(uint32_t width, uint32_t height, uint32_t fps) {
    // Widening the first factor makes the whole product 64-bit, so large sizes can't wrap. 1280 ×
    // 720 at 30 gives 2,764,800 bits a second; 640 × 360 at 30 gives 691,200 and is raised to the
    // minimum.
    const uint64_t rate = std::max<uint64_t>(uint64_t{width} * height * fps / 10, 2'000'000);
    return {"-c:v", "libx264", "-preset", "medium", "-b:v", fmt::format("{}", rate)};
}

std::pair<uint32_t, uint32_t> decode_size(float box_width, const std::vector<core::Zoom>& zooms,
                                          uint32_t recording_width, uint32_t recording_height) {
    float largest = 1;
    for (const core::Zoom& zoom : zooms)
        if (zoom.scale > largest) largest = zoom.scale;
    const auto rw = static_cast<float>(recording_width);
    const auto rh = static_cast<float>(recording_height);
    // A box 800 wide at zoom 2 asks for 1600, so a 1920 × 1080 recording is decoded at 1600 × 900.
    // The height follows from the width before either is made even: 853 gives 852 × 480.
    const float w = std::max(std::min(std::ceil(box_width * largest), rw), 2.0f);
    const float h = rh * w / rw;
    return {even_at_least_two(to_u32(std::round(w))), even_at_least_two(to_u32(std::round(h)))};
}

uint64_t expected_frames(double kept_length, uint32_t fps, double speed) {
    const double frames = std::ceil(kept_length * double(fps) / speed);
    // Also catches NaN. For example, 10.01 s at 30 fps and speed 2 is 150.15, so 151 frames.
    if (!(frames >= 1)) return 1;
    // The limit rounds to 2^64 as a double; infinity, as from a speed of 0, ends here rather than
    // in an undefined cast.
    if (frames >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(frames);
}

std::vector<std::string> decoder_arguments(const fs::path& recording, double rate, uint32_t width, uint32_t height,
                                           DecodedMatrix matrix, bool convert, bool untagged_as_bt709) {
    // The rate filter comes first, so frames it drops are never scaled.
    std::string filter = fmt::format("fps={:.6f},scale={}:{}:flags=bicubic", rate, width, height);
    if (convert) {
        // ffmpeg reads an untagged picture as BT.601 whatever its size.
        if (untagged_as_bt709) filter += ":in_color_matrix=bt709";
        filter += fmt::format(":out_color_matrix={}:out_range=tv", matrix == DecodedMatrix::Bt709 ? "bt709" : "bt601");
    }
    // A few decoding threads keep well ahead of the encoder (the same bytes whatever their
    // number); ffmpeg's own choice, one a core and one more, spends the encoder's cores on
    // waking threads that mostly wait for the pipe.
    return {"-v", "error", "-nostdin", "-threads", std::string(decoder_threads), "-i", tools::ffmpeg_input(recording),
            "-an", "-vf", std::move(filter), "-f", "rawvideo", "-pix_fmt", std::string(decoded_pixel_format), "-"};
}

bool decodes_as_recorded(const tools::MediaProbe& probe, DecodedMatrix matrix) {
    if (probe.pixel_format != "yuv420p" || probe.full_range) return false;
    if (matrix == DecodedMatrix::Bt709) return probe.reads_as_bt709();
    // Sizes that read as BT.709 are gone after this line, so an untagged recording that reaches
    // the next one reads as BT.601. The two tags there both name the BT.601 matrix; another one,
    // such as BT.2020, gives false.
    if (probe.reads_as_bt709()) return false;
    return probe.untagged() || probe.matrix == "smpte170m" || probe.matrix == "bt470bg";
}

std::vector<std::string> mp4_encoder_arguments(const Mp4Encoder& encoder) {
    // Input order is fixed by the maps below: composed frames are 0, the recording 1 and the music
    // 2 onwards. The recording stays an input even when muted, so the numbering doesn't shift.
    std::vector<std::string> args = raw_input(encoder.width, encoder.height, encoder.fps, "yuv420p");
    args.insert(args.end(), {"-i", tools::ffmpeg_input(encoder.recording)});
    for (const fs::path& song : encoder.music) args.insert(args.end(), {"-i", tools::ffmpeg_input(song)});
    if (encoder.graph || encoder.graph_script) {
        // The script wins when both are given, and with either one mute is not consulted.
        if (encoder.graph_script)
            args.insert(args.end(), {"-filter_complex_script", encoder.graph_script->string()});
        else
            args.insert(args.end(), {"-filter_complex", *encoder.graph});
        args.insert(args.end(), {"-map", "0:v:0", "-map", "[aout]"});
    } else if (encoder.mute) {
        args.insert(args.end(), {"-map", "0:v:0"});
    } else {
        // The question mark makes the sound optional: a recording without an audio stream gives a
        // video without one instead of an ffmpeg error.
        args.insert(args.end(), {"-map", "0:v:0", "-map", "1:a:0?"});
    }
    // The frames arrive as BT.709 TV-range yuv420p: only burned captions are left to draw.
    if (encoder.burn) args.insert(args.end(), {"-vf", burned_captions_filter()});
    // Raw frames bring no colour tags along, so the output is labelled here for players to read it
    // with the right matrix and range.
    args.insert(args.end(), {"-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_primaries", "bt709",
                             "-color_trc", "bt709", "-color_range", "tv"});
    for (std::string& arg : h264_video_args(encoder.width, encoder.height, encoder.fps)) args.push_back(std::move(arg));
    // The faststart flag moves the index to the front of the file, so playback can begin before
    // all of it has arrived.
    args.insert(args.end(),
                {"-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", tools::ffmpeg_input(encoder.output)});
    return args;
}

std::vector<std::string> gif_palette_arguments(uint32_t width, uint32_t height, uint32_t fps, const fs::path& palette) {
    std::vector<std::string> args = raw_input(width, height, fps);
    // The palette gathers colours over all frames, so it is complete only once the input ends;
    // "-update 1" writes it as one image rather than a numbered series.
    args.insert(args.end(), {"-vf", "palettegen=stats_mode=full", "-update", "1", tools::ffmpeg_input(palette)});
    return args;
}

std::vector<std::string> gif_encoder_arguments(uint32_t width, uint32_t height, uint32_t fps, const fs::path& palette,
                                               const fs::path& output) {
    std::vector<std::string> args = raw_input(width, height, fps);
    // The filter takes the frames first and the palette second, hence inputs 0 and 1. Bayer
    // dithering uses a fixed pattern, so still areas don't flicker between frames, and "-loop 0"
    // repeats without end.
    args.insert(args.end(), {"-i", tools::ffmpeg_input(palette), "-filter_complex",
                             "[0:v][1:v]paletteuse=dither=bayer:bayer_scale=4:diff_mode=rectangle", "-loop", "0",
                             tools::ffmpeg_input(output)});
    return args;
}

}  // namespace vesperlark::exporting
