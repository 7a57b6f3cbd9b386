/*
 * Puts an ffmpeg program into a folder through steps that each gate the next: the checksum list is
 * fetched into memory, the archive is streamed to a part file and hashed on the way, the digests
 * are compared, one entry is unpacked under a temporary name, and a rename installs it. Both
 * fetches fill a Transfer, whose flags download_ffmpeg reads afterwards to tell a cancellation, an
 * exceeded limit, a failed write and a network error apart. The helpers report failure as text,
 * empty meaning success, and download_ffmpeg turns that into an error. The release source is
 * shared by the whole process, under a mutex, and handed out by copy.
 */
#include "ffmpeg/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <archive.h>
#include <archive_entry.h>

#include "base/crypto.hpp"
#include "base/fd.hpp"
#include "base/file.hpp"
#include "base/http.hpp"
#include "base/unicode.hpp"

namespace fs = std::filesystem;
namespace http = base::http;

namespace vesperlark::tools {
namespace {

constexpr size_t chunk_bytes = 65536;

// Guards the object inside current_source, which hands out a plain reference: hold this lock for
// as long as that reference is used.
std::mutex source_lock;
ReleaseSource& current_source() {
    static ReleaseSource source;
    return source;
}

using base::Fd;

// Creates or truncates a file of ours; a link planted in its place is not followed.
int create_private_file(const fs::path& path) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. The mode
    // 0600 counts only when the file is created, and has no execute bit, so unpack must add one
    // before the program can run.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Loops because write may take fewer bytes than it was given: if 40960 of 65536 are taken, the
// next call offers the remaining 25600. A size of 0 succeeds without a call.
std::string write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            // A signal came before any byte was taken, so the same range is offered again.
            if (errno == EINTR) continue;
            return base::os_error_text(errno);
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return {};
}

void remove_quietly(const fs::path& path) {
    // The error_code overload keeps a failed removal from throwing, so clean-up can't replace the
    // outcome being reported.
    std::error_code ec;
    fs::remove(path, ec);
}

// "+" and digits only, fitting 64 bits.
std::optional<uint64_t> parse_length(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // Catches a lone "+" as well as an empty text.
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, since the product could wrap. With value 1844674407370955161,
        // digit 5 passes and gives exactly UINT64_MAX; with digit 6 the bound drops to
        // 1844674407370955160 and the text is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Folds only A to Z, so the result doesn't depend on the locale.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// What one transfer collects beside the body: the last answer's length, and why it stopped
// when one of our callbacks stopped it.
struct Transfer {
    // Has to be set before fetch, which reads the certificate file from it without a test.
    const ReleaseSource* source = nullptr;
    uint64_t limit = 0;
    // Empty while no readable length is known; progress is then not reported, but the limit still
    // holds because on_body counts bytes.
    std::optional<uint64_t> total;
    // Never exceeds limit; on_body relies on this when it subtracts.
    uint64_t received = 0;
    bool cancelled = false;
    bool too_large = false;
    std::string write_error;
    // Both the pointer and the function behind it may be empty; the callbacks test for each before
    // calling.
    const Cancel* cancel = nullptr;
    const Progress* progress = nullptr;
    // When this is null, on_body uses fd and digest without testing them, so a transfer sets
    // either this or both of those.
    std::string* text = nullptr;   // the body kept in memory, or
    int fd = -1;                   // the body written to this file
    base::Sha256* digest = nullptr;
};

// Returning false stops the transfer; too_large then tells the caller why.
bool on_header(Transfer& t, std::string_view line) {
    // Every answer along the redirects begins with its status line; only the last one counts.
    if (line.starts_with("HTTP/")) {
        // Without this, a redirect's length would survive into a final answer that gives none, and
        // progress would be measured against the wrong total.
        t.total.reset();
        return true;
    }
    size_t colon = line.find(':');
    // Lines without a colon, such as the blank one that ends the headers, are passed over.
    if (colon == std::string_view::npos) return true;
    if (!equals_ascii_nocase(line.substr(0, colon), "content-length")) return true;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    t.total = parse_length(value);
    // Refuses an oversized body before any of it arrives. An unreadable length is not an error
    // here: total stays empty and on_body does the bounding.
    if (t.total && *t.total > t.limit) {
        t.too_large = true;
        return false;
    }
    return true;
}

bool on_body(Transfer& t, std::string_view piece) {
    size_t n = piece.size();
    if (t.cancel && *t.cancel && (*t.cancel)()) {
        t.cancelled = true;
        return false;
    }
    // Written as a subtraction so that no sum can overflow. With a limit of 1048576 and 1048000
    // received, 576 bytes are left: a piece of 576 is taken and one of 577 refused, before
    // anything of it is stored.
    if (n > t.limit - t.received) {
        t.too_large = true;
        return false;
    }
    t.received += n;
    if (t.text) {
        t.text->append(piece);
    } else {
        // The digest takes the same pieces in the same order as the file, so the archive needn't
        // be read again to check it.
        t.digest->update(piece);
        t.write_error = write_all(t.fd, piece.data(), n);
        if (!t.write_error.empty()) return false;
    }
    // A total of 0 would divide by zero. The fraction is capped at 1 because the body may turn out
    // longer than the announced length; 50 bytes of 200 report 0.25.
    if (t.progress && *t.progress && t.total && *t.total > 0) {
        double fraction = static_cast<double>(t.received) / static_cast<double>(*t.total);
        (*t.progress)(static_cast<float>(std::min(fraction, 1.0)));
    }
    return true;
}

// Lets a cancellation through while the server sends nothing.
bool on_tick(Transfer& t) {
    // The sense is the reverse of the other two callbacks: true stops the transfer here, false
    // stops it there.
    if (t.cancel && *t.cancel && (*t.cancel)()) {
        t.cancelled = true;
        return true;
    }
    return false;
}

// One GET over HTTPS; gives the client's error text, empty on success.
std::string fetch(const std::string& address, Transfer& transfer) {
    // No bound is set on the total time, only on connecting and on near silence, so a slow
    // download that keeps moving may go on. Failing on HTTP errors keeps an error page from being
    // taken for the list or the archive.
    http::Request request{.url = address,
                          .protocols = http::Protocols::Https,
                          .max_redirects = 10,
                          .fail_on_http_error = true,
                          .ca_file = transfer.source->ca_file,
                          .connect_timeout = std::chrono::seconds(30),
                          .low_speed_bytes = 1,
                          .low_speed_time = std::chrono::seconds(60),
                          .buffer_bytes = chunk_bytes};
    // The callbacks hold transfer by reference, so it has to outlive the perform call below.
    request.on_header = [&](std::string_view line) { return on_header(transfer, line); };
    request.on_body = [&](std::string_view piece) { return on_body(transfer, piece); };
    request.should_stop = [&] { return on_tick(transfer); };
    http::Outcome outcome = http::perform(request);
    return outcome.error;
}

// A name that, read as a path, climbs out of the folder it is unpacked into.
bool escapes_folder(std::string_view name) {
    if (name.empty()) return false;
    // Backslashes count as separators too, here and in the loop.
    if (name.front() == '/' || name.front() == '\\') return true;
    size_t start = 0;
    // The bound includes size() so that the part after the last separator is looked at: in
    // "bin/.." the second round starts at 4 and finds "..". Only whole parts count, so "a..b"
    // passes, while "a/../b" is refused even though it would stay inside.
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

bool names_ffmpeg(std::string_view name) {
    // The leading slash makes the match cover a whole last component, so a longer file name that
    // merely ends in the executable's name doesn't count.
    std::string suffix = "/" + std::string(ffmpeg_executable);
    return name == ffmpeg_executable || name.ends_with(suffix);
}

// Copies the archive's ffmpeg into `out`; gives the reason of a failure, empty on success.
// The archive is read once, in order: the first entry named ffmpeg is copied when it comes,
// and every entry's name is still looked at to the end, so that an archive holding one that
// would land outside the folder is refused whole.
std::string unpack(const fs::path& archive_path, const fs::path& out, const fs::path& target, uint64_t limit) {
    struct Reader {
        struct archive* a = archive_read_new();
        // Frees the archive on every return path; libarchive accepts null here.
        ~Reader() { archive_read_free(a); }
    } reader;
    struct archive* a = reader.a;
    if (!a) return "out of memory";
    // Copies the text, because libarchive's string belongs to the archive, which is freed on
    // return. The string may be null when no error was recorded.
    auto failure = [a] {
        const char* text = archive_error_string(a);
        return std::string(text ? text : "the archive can't be read");
    };
    // Only what the published builds are: a tar archive compressed with xz.
    if (archive_read_support_filter_xz(a) != ARCHIVE_OK || archive_read_support_format_tar(a) != ARCHIVE_OK)
        return failure();
    if (archive_read_open_filename(a, archive_path.c_str(), chunk_bytes) != ARCHIVE_OK) return failure();

    Fd file;
    bool copied = false;
    std::string buffer(chunk_bytes, '\0');
    while (true) {
        struct archive_entry* entry = nullptr;
        int read = archive_read_next_header(a, &entry);
        if (read == ARCHIVE_EOF) break;
        // A warning still leaves a usable entry; anything else below success ends the unpacking.
        if (read != ARCHIVE_OK && read != ARCHIVE_WARN) return failure();
        const char* raw = archive_entry_pathname(entry);
        if (!raw) return "an entry has no name";
        std::string_view name(raw);
        // Has to stay above the skip below, or names after the copied entry would go unchecked.
        if (escapes_folder(name))
            return fmt::format("the entry {} would land outside {}", base::sanitize_utf8(name), target.string());
        // A folder may carry the program's name, so it is skipped rather than refused. The data of
        // skipped entries needn't be read: the next header call moves past it.
        if (copied || archive_entry_filetype(entry) == AE_IFDIR || !names_ffmpeg(name)) continue;

        // A link or a device in its place would give no program, or someone else's file.
        if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr)
            return fmt::format("its {} is not a plain file", ffmpeg_executable);
        // Refuses early when the header states a size; the loop below counts as well, because the
        // size may be unset.
        if (archive_entry_size_is_set(entry) && static_cast<uint64_t>(archive_entry_size(entry)) > limit)
            return fmt::format("its {} is larger than {} bytes", ffmpeg_executable, limit);
        // From here on a failure can leave a partial file at out, which the caller removes.
        file.fd = create_private_file(out);
        if (file.fd < 0) return base::os_error_text(errno);
        uint64_t written = 0;
        while (true) {
            la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
            if (n < 0) return failure();
            if (n == 0) break;
            written += static_cast<uint64_t>(n);
            // Checked before the write, so the file never grows past the limit.
            if (written > limit) return fmt::format("its {} is larger than {} bytes", ffmpeg_executable, limit);
            if (auto failed = write_all(file.fd, buffer.data(), static_cast<size_t>(n)); !failed.empty()) return failed;
        }
        copied = true;
    }
    if (!copied) return fmt::format("no {} inside", ffmpeg_executable);
    // Only now, with the digest checked and the archive read whole, does the file become a program.
    if (::fchmod(file.fd, 0755) != 0) return base::os_error_text(errno);
    // Closed by hand because close can report a write error that came late. The descriptor is set
    // to -1 on both outcomes so that file doesn't close it a second time.
    if (::close(file.fd) != 0) {
        file.fd = -1;
        return base::os_error_text(errno);
    }
    file.fd = -1;
    return {};
}

}  // namespace

ReleaseSource release_source() {
    // The copy is made while the lock is held, so a caller never sees a half-replaced source and a
    // later change doesn't touch its copy.
    std::lock_guard lock(source_lock);
    return current_source();
}

void set_release_source(ReleaseSource source) {
    std::lock_guard lock(source_lock);
    current_source() = std::move(source);
}

std::string ffmpeg_asset_name() { return fmt::format("ffmpeg-master-latest-{}-gpl.tar.xz", ffmpeg_platform); }

std::optional<std::string> published_digest(std::string_view checksums, std::string_view asset) {
    while (!checksums.empty()) {
        size_t end = checksums.find('\n');
        std::string_view line = checksums.substr(0, end);
        // A last line without a newline uses up the rest, which ends the loop.
        checksums.remove_prefix(end == std::string_view::npos ? checksums.size() : end + 1);
        // Lines without two spaces in a row are skipped. The digest is given as it stands: a
        // malformed one simply fails the comparison in download_ffmpeg.
        size_t split = line.find("  ");
        if (split == std::string_view::npos) continue;
        if (base::trim(line.substr(split + 2)) == asset) return std::string(line.substr(0, split));
    }
    return std::nullopt;
}

bool is_certificate_error(std::string_view error) { return ascii_lower(error).find("certificate") != std::string::npos; }

std::string explain_download_error(std::string_view error) {
    if (!is_certificate_error(error)) return std::string(error);
    return std::string(error) +
           ". This computer doesn't trust the certificate the connection came with. On a company network, a proxy "
           "that inspects connections (such as Zscaler) is the usual cause: ask IT to install its root certificate in "
           "this computer's certificate store, then try again.";
}

base::Result<fs::path> download_ffmpeg(const fs::path& target, const Progress& progress, const Cancel& cancel,
                                       const ReleaseSource& source) {
    fs::path installed = target / ffmpeg_executable;
    std::error_code ec;
    // The same test as the locator's: a file that can't be run is replaced, not given back.
    if (is_executable_file(installed)) return installed;

    fs::create_directories(target, ec);
    if (ec) return base::fail(fmt::format("Could not create {}: {}", target.string(), base::os_error_text(ec.value())));

    // The checksum list.
    std::string list_address = source.base_address + "/checksums.sha256";
    std::string list;
    // Neither progress nor a digest is set, so the progress a caller sees concerns the archive
    // alone.
    Transfer list_transfer{.source = &source, .limit = source.max_checksums_bytes, .text = &list};
    std::string failed = fetch(list_address, list_transfer);
    // Looked at before the client's text, since a stop by our own callback is better explained by
    // its flag.
    if (list_transfer.too_large)
        return base::fail(fmt::format("Could not download {}: the file is larger than {} bytes", list_address,
                                      source.max_checksums_bytes));
    if (!failed.empty())
        return base::fail(fmt::format("Could not download {}: {}", list_address, explain_download_error(failed)));
    if (!base::is_valid_utf8(list))
        return base::fail(fmt::format("Could not download {}: the answer is not UTF-8 text", list_address));

    std::string asset = ffmpeg_asset_name();
    auto expected = published_digest(list, asset);
    if (!expected) return base::fail(fmt::format("No checksum published for {}", asset));

    // The archive, streamed into the part file while its digest is computed.
    std::string asset_address = source.base_address + "/" + asset;
    // The slash added above guarantees that rfind finds one.
    std::string asset_file = asset_address.substr(asset_address.rfind('/') + 1);
    fs::path part = target / (asset_file + ".part");
    // Truncates whatever an interrupted run left under this name.
    Fd part_fd(create_private_file(part));
    if (part_fd.fd < 0)
        return base::fail(fmt::format("Could not download {}: {}", asset_address, base::os_error_text(errno)));

    base::Sha256 digest;
    Transfer transfer{.source = &source,
                      .limit = source.max_archive_bytes,
                      .cancel = &cancel,
                      .progress = &progress,
                      .fd = part_fd.fd,
                      .digest = &digest};
    failed = fetch(asset_address, transfer);
    // The file is written in full and closed before unpack opens it again by path.
    part_fd.close();
    // For failures once the part file exists; the returns above have no part file to remove.
    auto give_up = [&](base::Error error) -> base::Result<fs::path> {
        remove_quietly(part);
        return std::unexpected(std::move(error));
    };
    // The flags come before the client's text, so that a stop we asked for isn't reported as a
    // network failure.
    if (transfer.cancelled) return give_up(base::Error::cancelled("cancelled"));
    if (transfer.too_large)
        return give_up(base::Error::plain(fmt::format("Could not download {}: the file is larger than {} bytes",
                                                      asset_address, source.max_archive_bytes)));
    if (!transfer.write_error.empty())
        return give_up(base::Error::plain(fmt::format("Could not download {}: {}", asset_address, transfer.write_error)));
    if (!failed.empty())
        return give_up(base::Error::plain(
            fmt::format("Could not download {}: {}", asset_address, explain_download_error(failed))));
    // Only the published side is lower-cased, so this relies on finish_hex giving lower-case
    // digits. Nothing is unpacked until it matches.
    if (digest.finish_hex() != ascii_lower(*expected))
        return give_up(base::Error::plain(fmt::format("{} didn't match its published checksum; try again", asset_file)));

    // Unpacking and installing.
    fs::path unzipped = target / "ffmpeg.unzipped";
    std::string reason = unpack(part, unzipped, target, source.max_executable_bytes);
    // Not needed after unpacking, whether that worked or not; the message below uses only its
    // name.
    remove_quietly(part);
    if (!reason.empty()) {
        remove_quietly(unzipped);
        return base::fail(fmt::format("Could not unpack {}: {}", part.string(), reason));
    }
    // Replaces a file already there, such as one that failed the executable test at the top.
    fs::rename(unzipped, installed, ec);
    if (ec) {
        remove_quietly(unzipped);
        return base::fail(fmt::format("Could not install {}: {}", installed.string(), base::os_error_text(ec.value())));
    }
    return installed;
}

}  // namespace vesperlark::tools
