#pragma once
// Turning an outside video file into a take of its own: probed with ffmpeg, named after the
// file, copied in unchanged as screen.mov, with a first project.json.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vesperlark::store {

// Every probe that finds no video fails with this text.
inline constexpr std::string_view not_a_video = "That file isn't a video ffmpeg can read.";

// The hidden folder an import is put together in, in the library: this prefix, the importing
// process's id, "-" and a number.
inline constexpr std::string_view staging_prefix = ".importing-";

struct VideoProbe {
    double duration = 0;  // seconds, greater than 0
    uint32_t width = 0;   // after the rotation swap
    uint32_t height = 0;
};

// What ffmpeg's description (its standard error) says of a video; none when it isn't one.
std::optional<VideoProbe> parse_video_description(std::string_view text);

// The first line that holds both "Stream #" and "Video:", without its line end.
std::optional<std::string_view> find_video_stream_line(std::string_view text);

// Asks ffmpeg to describe the file (nothing is decoded). A failure is a sentence to show.
base::Result<VideoProbe> probe_video(const std::filesystem::path& ffmpeg, const std::filesystem::path& source);

// The name a take imported from this file starts from: its stem made a valid take name.
std::string import_base_name(const std::filesystem::path& source);

// Candidate n of the take names tried for a base: the base, then "base 2", "base 3" and so on,
// the base cut short at a character's end where base and number would pass `byte_limit`
// bytes. Every candidate is a name the file system takes, so the search through them ends at
// the first one that is free.
std::string take_name_candidate(std::string_view base, uint64_t n, size_t byte_limit);

// Imports the file as a new take and gives its folder; a failure is one sentence to show,
// and leaves no take folder behind.
base::Result<std::filesystem::path> import_take(const std::filesystem::path& source);

}  // namespace vesperlark::store
