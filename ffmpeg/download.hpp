#pragma once
// Fetching ffmpeg: a published build archive, checked against its published SHA-256 digest
// before anything of it is unpacked, and its ffmpeg installed into a folder of ours.
//
// Only HTTPS is spoken, with the certificate verified, and no redirect may lead anywhere
// else. The archive streams through a small buffer into a part file while its digest is
// computed; the archive and the unpacked program are bounded in size; an archive holding an
// entry that would land outside the target folder is refused. A failed or cancelled
// download leaves no file of its own behind.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "ffmpeg/ffmpeg.hpp"

namespace vesperlark::tools {

// The platform word of the published builds.
inline constexpr std::string_view ffmpeg_platform = "linux64";

// Where the builds of the latest release are published, and the limits that a download
// keeps to. A setting: tests point it at a local stand-in. The address must offer
// "checksums.sha256" and the tar.xz archive named by ffmpeg_asset_name to a plain GET.
struct ReleaseSource {
    std::string base_address = "https://github.com/BtbN/FFmpeg-Builds/releases/download/latest";
    // Trusted roots used in place of the system's certificate store.
    std::optional<std::filesystem::path> ca_file;
    uint64_t max_checksums_bytes = uint64_t(1) << 20;
    uint64_t max_archive_bytes = uint64_t(1) << 30;
    uint64_t max_executable_bytes = uint64_t(1) << 30;
};

// The process-wide setting that ensure_ffmpeg downloads with.
ReleaseSource release_source();
void set_release_source(ReleaseSource source);

// "ffmpeg-master-latest-linux64-gpl.tar.xz".
std::string ffmpeg_asset_name();

// The digest that a checksum list gives for the asset: the first line "digest  name" whose
// name, trimmed, is the asset; none when no line names it.
std::optional<std::string> published_digest(std::string_view checksums, std::string_view asset);

// Downloads, checks and installs ffmpeg into the target folder and gives the installed
// program's path; an ffmpeg already there is given at once. Failures are one sentence;
// a cancellation is a Cancelled error "cancelled".
base::Result<std::filesystem::path> download_ffmpeg(const std::filesystem::path& target, const Progress& progress,
                                                    const Cancel& cancel,
                                                    const ReleaseSource& source = release_source());

// True when the error's text, ASCII letters lower-cased, holds "certificate".
bool is_certificate_error(std::string_view error);

// The text shown for a failed HTTPS request: the error's own text, with a word on
// inspecting proxies when a certificate wasn't trusted.
std::string explain_download_error(std::string_view error);

}  // namespace vesperlark::tools
