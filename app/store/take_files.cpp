/*
 * Makes file names for exports and copied files, and tells which files beside a take belong to it
 * by how their stems begin. Picking a new export path happens under the folder's flock: numbered
 * names are tried until one is free, and a hidden marker then keeps it after the lock is gone.
 * Nothing is remembered between calls; the disk is read each time.
 */
#include "app/store/take_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/store/path_text.hpp"
#include "base/fd.hpp"
#include "base/file.hpp"
#include "base/unicode.hpp"

namespace fs = std::filesystem;

namespace vesperlark::store {
namespace {

// The ranges cover the control characters up to 0x1F, then 0x7F to 0x9F, which takes in DEL and
// the second control block.
bool is_replaced(char32_t c) {
    switch (c) {
        case U'/': case U'\\': case U':': case U'*': case U'?': case U'"': case U'<': case U'>': case U'|': return true;
        default: return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    }
}

}  // namespace

// Works on decoded characters, not bytes, so "a/b:c" becomes "a-b-c" and the bytes of a longer
// character are never tested one by one. What output already holds stays in front.
void sanitize_file_name(std::string_view text, std::string& output) {
    for (char32_t c : base::decode_utf8(text)) {
        if (is_replaced(c)) output += '-';
        else base::append_utf8(output, c);
    }
}

std::optional<std::string> clean_export_name(std::string_view typed, bool gif) {
    std::string_view name = base::trim(typed);
    std::string_view suffix = gif ? ".gif" : ".mp4";
    // Only the ending of the chosen format goes, once and in lower case: for an MP4, "demo.mp4"
    // becomes "demo" but "demo.gif" stays whole.
    if (name.ends_with(suffix)) name.remove_suffix(suffix.size());
    std::string cleaned;
    sanitize_file_name(name, cleaned);
    while (!cleaned.empty() && (cleaned.back() == '.' || cleaned.back() == ' ')) cleaned.pop_back();
    std::string result(base::trim(cleaned));
    // A typed "..." or ".mp4" has nothing left by now.
    if (result.empty()) return std::nullopt;
    return result;
}

fs::path export_path(const fs::path& folder, std::string_view name, bool gif) {
    return folder / fmt::format("{}.{}", name, gif ? "gif" : "mp4");
}

namespace {

// True when the stem is the name, or the name followed by a blank and more.
bool stem_claims(std::string_view stem, std::string_view name) {
    if (stem == name) return true;
    // "sync 2" is claimed by "sync", but "sync2" isn't. The size test comes first so that the
    // index stays inside the stem.
    return stem.size() > name.size() && stem.starts_with(name) && stem[name.size()] == ' ';
}

}  // namespace

bool is_take_export(std::string_view take_name, const fs::path& path, std::span<const std::string> other_takes) {
    auto name = final_name(path);
    if (!name) return false;
    auto extension = extension_of(*name);
    // The name is judged before the disk is asked, so other files cost no status call. The case
    // counts: "demo.MP4" isn't taken for an export.
    if (!extension || !base::is_valid_utf8(*extension) || (*extension != "mp4" && *extension != "gif")) return false;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    // Take names reach this function from list_take_exports with invalid bytes already replaced,
    // so the stem must be treated the same way to match.
    std::string stem = base::sanitize_utf8(stem_of(*name));
    if (!stem_claims(stem, take_name)) return false;
    // "sync 2 640px.gif" is the export of the take "sync 2", not of "sync": the longest take
    // name the stem begins with owns it.
    for (const std::string& other : other_takes)
        if (other.size() > take_name.size() && stem_claims(stem, other)) return false;
    return true;
}

std::vector<fs::path> list_take_exports(const fs::path& take_folder) {
    std::vector<fs::path> exports;
    auto raw_name = final_name(take_folder);
    if (!raw_name) return exports;
    std::string name = base::sanitize_utf8(*raw_name);
    auto parent_folder = parent_of(take_folder);
    if (!parent_folder) return exports;
    const fs::path& parent = *parent_folder;
    std::error_code ec;
    fs::directory_iterator listing(parent, ec);
    if (ec) return exports;
    // Files wait here until the whole folder has been read: entries come in no set order, and a
    // longer take's folder may turn up after its exports.
    std::vector<fs::path> candidates;
    std::vector<std::string> longer_takes;  // other take folders whose names begin with this one's
    for (fs::directory_iterator end; listing != end; listing.increment(ec)) {
        if (ec) break;
        fs::path path = parent / listing->path().filename();
        std::error_code type_ec;
        if (listing->is_directory(type_ec)) {
            std::string other = base::sanitize_utf8(listing->path().filename().string());
            // Only a longer name that this take would claim too can compete for its files;
            // unrelated folders needn't be kept.
            if (other.size() > name.size() && stem_claims(other, name)) longer_takes.push_back(std::move(other));
            continue;
        }
        candidates.push_back(std::move(path));
    }
    for (auto& path : candidates)
        if (is_take_export(name, path, longer_takes)) exports.push_back(std::move(path));
    // All share one parent, so their byte order is that of their names.
    std::sort(exports.begin(), exports.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
    return exports;
}

ExportReservation::~ExportReservation() {
    // Empty for a path held by nothing, after a move, or when the marker couldn't be created.
    if (marker_.empty()) return;
    std::error_code ec;
    fs::remove(marker_, ec);
}

// The source's marker is emptied explicitly, since a moved-from path has no promised value. Were
// it left set, the source's destructor would delete the marker the new object relies on.
ExportReservation::ExportReservation(ExportReservation&& other) noexcept
    : path_(std::move(other.path_)), marker_(std::exchange(other.marker_, {})) {}

base::Result<ExportReservation> reserve_export_path(const fs::path& folder, std::string_view name, bool gif) {
    // One chooser at a time in this library: the folder's own lock, so no file is added for it.
    const std::string shown = base::sanitize_utf8(folder.string());
    // Closed on exec, so that a child process can't inherit the descriptor and keep the folder
    // locked. The lock has to last until the marker exists, or two choosers could settle on one
    // name.
    base::Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0) return base::fail(fmt::format("{} can't be read: {}.", shown, base::os_error_text(errno)));
    while (::flock(dir.fd, LOCK_EX) != 0)
        if (errno != EINTR) return base::fail(fmt::format("{} can't be read: {}.", shown, base::os_error_text(errno)));
    for (uint64_t n = 1;; ++n) {
        std::string candidate = n == 1 ? std::string(name) : fmt::format("{} {}", name, n);
        fs::path path = export_path(folder, candidate, gif);
        std::error_code ec;
        // The link itself is tested, not its target, so a dangling link also counts as taken.
        if (fs::exists(fs::symlink_status(path, ec))) continue;
        // A file of that name being written by another export (its staged copy, or a name
        // chosen and not yet staged) keeps the name taken too.
        const std::string busy = "." + path.filename().string() + ".exporting-";
        bool taken = false;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename().string().starts_with(busy)) {
                taken = true;
                break;
            }
        // The name is in use by a running export, so the next number is tried: "demo", then "demo
        // 2", "demo 3".
        if (taken) continue;
        ExportReservation reservation;
        reservation.path_ = path;
        // The marker must begin with the prefix searched for above, or the next chooser wouldn't
        // see it.
        reservation.marker_ = base::unique_sibling(path, "exporting", ".chosen");
        // O_EXCL makes the open fail on an existing file, so the marker is always one this call
        // created.
        base::Fd marker{::open(reservation.marker_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
        if (marker.fd < 0) {
            // Saved at once, because later calls may change errno.
            const int error = errno;
            // No marker was created here, so the destructor must have nothing to remove.
            reservation.marker_.clear();
            if (error == ENOSPC || error == EDQUOT) return base::fail(fmt::format("The disk holding {} is full.", shown));
            if (error == EROFS || error == EACCES || error == EPERM)
                return base::fail(fmt::format("{} can't be written.", shown));
            return base::fail(fmt::format("{} can't be written: {}.", shown, base::os_error_text(error)));
        }
        return reservation;
    }
}

base::Result<std::string> copy_into_take(const fs::path& take_folder, const fs::path& source, std::string_view prefix) {
    // Stands when the source has no extension or one that isn't valid UTF-8. Otherwise "Song.MP3"
    // gives "mp3"; only A to Z are lowered.
    std::string extension = "bin";
    if (auto name = final_name(source)) {
        if (auto ext = extension_of(*name); ext && base::is_valid_utf8(*ext)) {
            extension = *ext;
            for (char& c : extension)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
    }
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives 0, as a negative count would turn into a huge unsigned number.
    uint64_t ms = since_epoch.count() < 0
                      ? 0
                      : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
    std::string file_name = fmt::format("{}-{}.{}", prefix, ms, extension);
    // The name is returned only once the copy has succeeded.
    TRYV(base::copy_file(source, take_folder / file_name));
    return file_name;
}

std::string background_css(const core::Background& background, const std::optional<std::string>& url) {
    switch (background.kind) {
        case core::Background::Kind::Color: return background.first;
        case core::Background::Kind::Gradient:
            return fmt::format("linear-gradient(to bottom, {}, {})", background.first, background.second);
        case core::Background::Kind::Image:
            // The colour after the comma lies under the picture and shows where it is transparent
            // or hasn't loaded. Without a URL the colour stands alone.
            if (url) return fmt::format("url(\"{}\") center / cover no-repeat, #18181b", *url);
            return "#18181b";
    }
    // Reached only when kind holds a value outside the three cases.
    return "#18181b";
}

}  // namespace vesperlark::store
