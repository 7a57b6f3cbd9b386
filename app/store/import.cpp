/*
 * Turns a video file into a take by having ffmpeg describe it, reading duration and frame size out
 * of that text, and copying the file beside a new project. import_take runs the steps in order:
 * probe, choose a free name, fill a hidden staging folder, rename it to that name. The parsers
 * give nothing for text they can't read, and probe_video turns that into the message for files
 * that aren't videos. Other processes may change the library between these steps, so the final
 * rename has the last word on the name.
 */
#include "app/store/import.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "app/store/library.hpp"
#include "app/store/path_text.hpp"
#include "base/file.hpp"
#include "base/unicode.hpp"
#include "core/project.hpp"
#include "ffmpeg/ffmpeg.hpp"

namespace fs = std::filesystem;

namespace vesperlark::store {
namespace {


// The whole text must be a number, so anything left after it gives none. from_chars takes no
// leading plus, so one is removed first.
std::optional<double> read_decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<uint32_t> read_u32(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        uint32_t digit = static_cast<uint32_t>(c - '0');
        // Tests before multiplying, so the value can't wrap. With value 429496729, digit 5 gives a
        // bound of 429496729 and passes as 4294967295, while digit 6 gives 429496728 and is
        // refused.
        if (value > (UINT32_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Reads from the first marker to the next comma: "Duration: 00:01:30.50, start" gives the pieces
// 00, 01 and 30.50, so 90.5 seconds. "N/A" has no colon and gives none.
std::optional<double> parse_duration(std::string_view text) {
    constexpr std::string_view marker = "Duration: ";
    size_t at = text.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(at + marker.size());
    rest = rest.substr(0, rest.find(marker));
    rest = base::trim(rest.substr(0, rest.find(',')));
    std::string_view pieces[3];
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            size_t colon = rest.find(':');
            if (colon == std::string_view::npos) return std::nullopt;
            rest.remove_prefix(colon + 1);
        }
        pieces[i] = rest.substr(0, rest.find(':'));
    }
    auto hours = read_decimal(pieces[0]);
    auto minutes = read_decimal(pieces[1]);
    auto seconds = read_decimal(pieces[2]);
    if (!hours || !minutes || !seconds) return std::nullopt;
    return *minutes * 60 + *hours * 3600 + *seconds;
}

// Takes the first piece between commas and spaces that is two whole numbers around an x. In "(avc1
// / 0x31637661), yuv420p, 1920x1080" the piece "0x31637661)" also has an x, but its bracket isn't
// a digit, so the search goes on to 1920x1080.
std::optional<std::pair<uint32_t, uint32_t>> parse_frame_size(std::string_view line) {
    size_t start = 0;
    while (start <= line.size()) {
        size_t end = line.find_first_of(", ", start);
        if (end == std::string_view::npos) end = line.size();
        std::string_view piece = line.substr(start, end - start);
        if (size_t x = piece.find('x'); x != std::string_view::npos) {
            auto width = read_u32(piece.substr(0, x));
            auto height = read_u32(piece.substr(x + 1));
            if (width && height) return std::pair{*width, *height};
        }
        start = end + 1;
    }
    return std::nullopt;
}

bool is_forbidden(char32_t c) {
    switch (c) {
        case U'/': case U'\\': case U':': case U'*': case U'?': case U'"': case U'<': case U'>': case U'|': return true;
        default: return false;
    }
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Used when an import has already failed. An error here is dropped so that the first one is
// reported, and sweep_leftovers can take what stays.
void remove_take_folder(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
}

}  // namespace

// The result is a view into the given text, which must outlive it.
std::optional<std::string_view> find_video_stream_line(std::string_view text) {
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.find("Stream #") != std::string_view::npos && line.find("Video:") != std::string_view::npos)
            return line;
    }
    return std::nullopt;
}

std::optional<VideoProbe> parse_video_description(std::string_view text) {
    auto duration = parse_duration(text);
    if (!duration) return std::nullopt;
    auto line = find_video_stream_line(text);
    if (!line) return std::nullopt;
    auto size = parse_frame_size(*line);
    if (!size) return std::nullopt;
    auto [width, height] = *size;
    // A quarter turn exchanges the sides, so 1920x1080 with "rotation of -90" becomes 1080x1920.
    // Leaving at the first match matters, since a second swap would undo the first.
    for (std::string_view rotated : {"rotation of -90", "rotation of 90", "rotate          : 90", "rotate          : 270"}) {
        if (text.find(rotated) != std::string_view::npos) {
            std::swap(width, height);
            break;
        }
    }
    // Written as "not greater than 0" so that a NaN, which from_chars can read from text, is
    // refused as well.
    if (!(*duration > 0) || width == 0 || height == 0) return std::nullopt;
    return VideoProbe{.duration = *duration, .width = width, .height = height};
}

base::Result<VideoProbe> probe_video(const fs::path& ffmpeg, const fs::path& source) {
    base::RunOptions command = tools::hidden_command(ffmpeg);
    // Given no output file, ffmpeg describes the input and exits with an error. That is why the
    // exit status isn't looked at here and the text on standard error decides.
    command.arguments = {"-hide_banner", "-i", tools::ffmpeg_input(source)};
    auto ran = base::run(command);
    if (!ran) return std::unexpected(ran.error().with_prefix("Running ffmpeg: "));
    auto probe = parse_video_description(base::sanitize_utf8(ran->errors));
    if (!probe) return base::fail(std::string(not_a_video));
    return *probe;
}

std::string import_base_name(const fs::path& source) {
    auto name = final_name(source);
    if (!name) return "Imported";
    std::u32string stem;
    for (char32_t c : base::decode_utf8(stem_of(*name))) stem.push_back(is_forbidden(c) ? U'-' : c);

    // Trimming and dropping leading full stops until neither changes anything, so that no
    // white space is left in front of a full stop, and control characters made hyphens: a
    // name that no number could make acceptable is never tried.
    std::string text = base::encode_utf8(stem);
    // One round isn't enough: ". .name" loses its first full stop and becomes " .name", the next
    // round makes it "name", and a third changes nothing and ends the loop.
    while (true) {
        std::string_view trimmed = base::trim(text);
        size_t dots = 0;
        while (dots < trimmed.size() && trimmed[dots] == '.') ++dots;
        std::string next(trimmed.substr(dots));
        if (next == text) break;
        text = std::move(next);
    }
    std::u32string cleaned;
    for (char32_t c : base::decode_utf8(text)) {
        // Stopping at 90 characters leaves room under the 100 that check_take_name allows for a
        // space and a number of up to nine digits.
        if (cleaned.size() == 90) break;
        cleaned.push_back(is_control(c) ? U'-' : c);
    }
    std::string base(base::trim(base::encode_utf8(cleaned)));
    return base.empty() ? "Imported" : base;
}

// The number is kept whole and the base gives way. For "Café" (5 bytes), n 2 and a limit of 6, the
// suffix " 2" leaves room for 4 bytes; the é would end at 5, so the result is "Caf 2".
std::string take_name_candidate(std::string_view base, uint64_t n, size_t byte_limit) {
    std::string suffix = n == 1 ? std::string() : fmt::format(" {}", n);
    size_t room = byte_limit > suffix.size() ? byte_limit - suffix.size() : 0;
    size_t end = 0;
    for (size_t next = 0; next < base.size();) {
        base::next_char(base, next);
        if (next > room) break;
        end = next;
    }
    std::string_view kept = base::trim(base.substr(0, end));
    return std::string(kept.empty() ? "Imported" : kept) + suffix;
}

base::Result<fs::path> import_take(const fs::path& source) {
    fs::path ffmpeg = TRY(tools::ensure_ffmpeg([](float) {}, [] { return false; }));

    // Only an existing regular file is handed to ffmpeg, and as a file: a text such as a URL
    // or a protocol can't make it fetch or read anything else.
    std::error_code ec;
    if (!fs::is_regular_file(source, ec)) return base::fail(std::string(not_a_video));
    fs::path file = fs::absolute(source, ec);
    if (ec) file = source;

    VideoProbe probe = TRY(probe_video(ffmpeg, file));

    std::string base = import_base_name(source);
    const size_t byte_limit = take_name_byte_limit();
    std::string name;
    // check_take_name also refuses names already in the library, so this stops at the first free
    // one. It is free just at that moment, as nothing reserves it.
    for (uint64_t n = 1;; ++n) {
        std::string candidate = take_name_candidate(base, n, byte_limit);
        if (check_take_name(candidate)) {
            name = std::move(candidate);
            break;
        }
    }

    // The take is put together in a hidden folder of the library and renamed into place only
    // when whole, so a listing never shows a take still being copied, and a kill leaves only
    // a hidden folder that the next start sweeps away.
    static std::atomic<uint64_t> imports{0};
    // The process id keeps two processes apart and the counter keeps two imports in one process
    // apart. sweep_leftovers reads the id back from the name to learn whether the writer still
    // runs.
    auto staging = make_take_dir(fmt::format("{}{}-{}", staging_prefix, ::getpid(), imports.fetch_add(1)));
    if (!staging) return std::unexpected(staging.error().with_prefix("Making the take's folder: "));

    if (auto copied = base::copy_file(file, *staging / "screen.mov"); !copied) {
        remove_take_folder(*staging);
        return std::unexpected(copied.error().with_prefix("Copying the video: "));
    }
    // The copy is durable before the project that names it.
    if (auto synced = base::sync_path(*staging / "screen.mov"); !synced) {
        remove_take_folder(*staging);
        return std::unexpected(synced.error().with_prefix("Copying the video: "));
    }
    core::Project project = core::Project::create(probe.duration, probe.width, probe.height, core::EventLog{});
    if (auto saved = project.save(*staging / "project.json"); !saved) {
        remove_take_folder(*staging);
        return std::unexpected(saved.error().with_prefix("Writing the project: "));
    }
    const fs::path folder = staging->parent_path() / name;
    // Never over a folder another process made under that name meanwhile.
    if (::renameat2(AT_FDCWD, staging->c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE) != 0) {
        // Saved first, since removing the folder makes system calls that can overwrite errno.
        const int error = errno;
        remove_take_folder(*staging);
        return base::fail("Making the take's folder: " + base::os_error_text(error));
    }
    if (auto synced = base::sync_path(folder.parent_path()); !synced)
        return std::unexpected(synced.error().with_prefix("Making the take's folder: "));
    return folder;
}

}  // namespace vesperlark::store
