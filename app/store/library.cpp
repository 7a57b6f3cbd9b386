/*
 * Locates the library folder, lists the takes in it, and checks names and makes folders for new
 * ones. Listing goes through next_take, which has a take repaired before it reads it, so a scan
 * can change the disk. Name checks tell what is free at the moment, while mkdir settles who gets a
 * folder. After a recording, save_recorded_project writes the first project and then takes away
 * the mark of an unfinished recording.
 */
#include "app/store/library.hpp"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "app/store/path_text.hpp"
#include "appdata/data_folder.hpp"
#include "app/store/recovery.hpp"
#include "base/file.hpp"
#include "base/unicode.hpp"
#include "core/time_map.hpp"
#include "platform/known_folders.hpp"

namespace fs = std::filesystem;

namespace vesperlark::store {
namespace {

constexpr std::string_view product_folder = "Vesperlark";
constexpr std::string_view older_case_folder = "VesperLark";
// The library's folder before the product was renamed, the name its data folder still has.
constexpr std::string_view legacy_folder = appdata::data_folder_name;

fs::path compute_default_library_folder() {
    fs::path base;
    if (auto videos = platform::videos_folder()) base = *videos;
    else if (auto profile = platform::profile_folder()) base = *profile / "Movies";
    else base = "Movies";
    // The spelling is put right before the move, so that move_legacy_folder finds a library under
    // the current name and leaves the legacy folder where it is.
    fix_folder_case(base, older_case_folder, product_folder);
    return move_legacy_folder(base / legacy_folder, base / product_folder);
}

// The link itself is asked about, so a link that leads nowhere still counts as a taken name.
bool entry_exists(const fs::path& path) {
    std::error_code ec;
    fs::file_status status = fs::symlink_status(path, ec);
    return !ec && status.type() != fs::file_type::not_found;
}

base::Error os_error(const std::error_code& ec) { return base::Error::plain(base::os_error_text(ec.value())); }

base::Result<void> create_library(const fs::path& library) {
    std::error_code ec;
    fs::create_directories(library, ec);
    if (ec) return std::unexpected(os_error(ec));
    return {};
}

// mkdir itself, since it alone says whether this call made the folder.
int make_folder(const fs::path& path) { return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno; }


bool is_forbidden(char32_t c) {
    switch (c) {
        case U'/': case U'\\': case U':': case U'*': case U'?': case U'"': case U'<': case U'>': case U'|': return true;
        default: return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    }
}

}  // namespace

fs::path library_folder() {
    // The variable is read at each call, whereas the default is worked out once per process.
    if (const char* value = std::getenv("VESPERLARK_LIBRARY")) return fs::path(value);
    return default_library_folder();
}

fs::path default_library_folder() {
    // Working out the default may rename folders, so it runs once, and later calls get the same
    // path even if the disk has changed.
    static const fs::path folder = compute_default_library_folder();
    return folder;
}

// Compares the spellings in the listing, because on a file system that ignores case a lookup of
// the current name would also find the older one. When both are there, neither is touched.
void fix_folder_case(const fs::path& base, std::string_view older, std::string_view current) {
    std::error_code ec;
    fs::directory_iterator listing(base, ec);
    if (ec) return;
    bool has_older = false;
    bool has_current = false;
    for (fs::directory_iterator end; listing != end; listing.increment(ec)) {
        if (ec) break;
        std::string name = listing->path().filename().native();
        has_older = has_older || name == older;
        has_current = has_current || name == current;
    }
    if (has_older && !has_current) fs::rename(base / older, base / current, ec);
}

fs::path move_legacy_folder(const fs::path& legacy, const fs::path& current) {
    std::error_code ec;
    auto exists = [](const fs::path& path) {
        std::error_code e;
        (void)fs::status(path, e);
        return !e;
    };
    if (exists(current) || !exists(legacy)) return current;
    fs::rename(legacy, current, ec);
    // If the rename fails, the legacy folder goes on being the library, so the takes in it stay in
    // reach.
    return ec ? legacy : current;
}

std::optional<Take> next_take(fs::directory_iterator& listing) {
    const fs::directory_iterator end;
    while (listing != end) {
        fs::path path = listing->path();
        std::error_code ec;
        // Moves on before the take is handled, since the repair may remove the folder the iterator
        // stands on. An error ends the listing after this take.
        listing.increment(ec);
        if (ec) listing = end;

        // No take's name starts with a full stop: such entries are ours in the making.
        if (path.filename().native().starts_with('.')) continue;
        fs::path recording = path / "screen.mov";
        const bool has_recording = fs::is_regular_file(recording, ec);
        // A folder without a recording is still a candidate when it holds the ".recording" mark,
        // as the repair may find something to recover.
        if (!has_recording && !fs::is_regular_file(path / ".recording", ec)) continue;
        RepairOutcome repaired = repair_take(path);
        // Looked up again because the repair can change what the folder holds.
        if (repaired.repair == TakeRepair::Removed || !fs::is_regular_file(recording, ec)) continue;
        Take take;
        take.folder = path;
        take.name = base::sanitize_utf8(final_name(path).value_or(std::string()));
        take.recovered = repaired.repair == TakeRepair::Recovered;
        // A project from the repair saves reading the file again. If there is none and loading
        // fails too, the take is still listed, with the project it was constructed with.
        if (repaired.project) take.project = std::move(*repaired.project);
        else if (auto project = core::Project::load(path / "project.json")) take.project = std::move(*project);
        uintmax_t size = fs::file_size(recording, ec);
        take.size = ec ? 0 : static_cast<uint64_t>(size);
        return take;
    }
    return std::nullopt;
}

std::vector<Take> scan_takes() {
    std::vector<Take> takes;
    std::error_code ec;
    fs::directory_iterator listing(library_folder(), ec);
    if (ec) return takes;
    while (auto take = next_take(listing)) takes.push_back(std::move(*take));
    // Folders from new_take_dir are named by date and time with the largest unit first, so
    // descending names put the newest first. Other names simply sort by their bytes.
    std::stable_sort(takes.begin(), takes.end(), [](const Take& a, const Take& b) { return a.name > b.name; });
    return takes;
}

size_t take_name_byte_limit() {
    // The library folder may not exist yet: its nearest existing parent lies on the file system
    // it will be made on.
    fs::path folder = library_folder();
    std::error_code ec;
    while (!fs::is_directory(folder, ec) && folder.has_relative_path()) folder = folder.parent_path();
    // A relative path with no existing part ends up empty here and stands for the current folder.
    long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    // pathconf gives -1 on failure or when there is no fixed limit, and NAME_MAX is used then.
    return limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
}

// Gives back the trimmed name, which is the one that was checked. Length is tested twice, in
// characters and in bytes: 100 characters of three bytes each pass the first test but make 300
// bytes, too many where the limit is 255.
base::Result<std::string> check_take_name(std::string_view text) {
    std::string_view name = base::trim(text);
    if (name.empty() || name.front() == '.' || base::count_chars(name) > 100)
        return base::fail("the name is 1 to 100 characters and doesn't start with a dot");
    // A hundred characters of many scripts take more bytes than a folder name may have.
    if (size_t limit = take_name_byte_limit(); name.size() > limit)
        return base::fail(fmt::format("the name is too long for the file system: {} bytes, at most {}", name.size(), limit));
    for (char32_t c : base::decode_utf8(name))
        if (is_forbidden(c)) return base::fail("the name can't have / \\ : * ? \" < > | in it");
    // Comes after the character checks: with no slash and no leading dot, the joined path is an
    // entry directly in the library.
    if (entry_exists(library_folder() / name)) return base::fail(fmt::format("there is already a take named {}", name));
    return std::string(name);
}

// The name isn't checked here, which lets import_take ask for a hidden folder. An existing folder
// is an error, not reused.
base::Result<fs::path> make_take_dir(std::string_view name) {
    fs::path library = library_folder();
    TRYV(create_library(library));
    fs::path folder = library / name;
    if (int error = make_folder(folder)) return base::fail(base::os_error_text(error));
    return folder;
}

base::Result<fs::path> new_take_dir() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H.%M.%S", &local);

    fs::path library = library_folder();
    TRYV(create_library(library));
    // Each attempt creates its folder or fails, so a folder handed out is never shared; the
    // numbered names sort after the plain one, keeping the newest take first.
    for (uint64_t n = 1;; ++n) {
        fs::path folder = library / (n == 1 ? std::string(stamp) : fmt::format("{} {}", stamp, n));
        int error = make_folder(folder);
        if (error == 0) return folder;
        // A taken name leads to the next number. Any other error, such as a full disk, would come
        // back for every number and keep the loop going.
        if (error != EEXIST) return base::fail(base::os_error_text(error));
    }
}

// The stretch from start to end is kept, and the rest is marked as removed, not cut from the
// video. With duration 12, start 2 and end 10, splits go in at 2 and 10, and 0 to 2 and 10 to 12
// are removed. A stretch under one second leaves the take untrimmed with its clicks intact.
base::Result<core::Project> save_recorded_project(const fs::path& folder, double duration, double start, double end,
                                                  uint32_t width, uint32_t height) {
    core::EventLog events = core::load_events(folder / "events.json");
    double span = end - start;
    bool trimmed = span >= 1.0;
    if (trimmed)
        std::erase_if(events.clicks, [&](const core::Click& click) { return !(start <= click.t && click.t < end); });
    // The clicks outside the stretch must be gone by now, as the project is created from these
    // events.
    core::Project project = core::Project::create(duration, width, height, events);
    if (trimmed) {
        if (core::add_split(project.splits, duration, start)) core::add_range(project.removed, 0, start);
        if (core::add_split(project.splits, duration, end)) core::add_range(project.removed, end, duration);
    }
    TRYV(project.save(folder / "project.json"));
    std::error_code ec;
    // The mark goes after the project is saved. If saving fails, the function has already returned
    // and the mark stays for next_take to find.
    fs::remove(folder / ".recording", ec);
    return project;
}

}  // namespace vesperlark::store
