/*
 * Turns take folders on disk into items of the shared media library, reading status, date and
 * files afresh from the file system at each publish. The id built from the folder's path ties the
 * steps together: registering, publishing, deleting and pruning all find an item through it. A
 * sync walks the take library, publishes the folders that hold a screen.mov, collects the ids to
 * keep and prunes last, once that set is complete. No state is kept between calls.
 */
#include "app/publish/publish.hpp"

#include <set>
#include <string>
#include <system_error>

#include "app/store/library.hpp"
#include "app/store/listing.hpp"
#include "app/store/path_text.hpp"
#include "app/store/recovery.hpp"
#include "app/store/take_files.hpp"
#include "base/unicode.hpp"
#include "core/caption_files.hpp"
#include "shellworks/library/save.hpp"

namespace vesperlark::publish {
namespace fs = std::filesystem;
namespace lib = shellworks::library;

namespace {

constexpr std::string_view kApp = "vesperlark";
constexpr std::string_view kIdPrefix = "vesperlark:";

std::string path_text(const fs::path& path) { return base::sanitize_utf8(path.native()); }

bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

lib::Item take_item(const fs::path& folder, std::string title, lib::MediaStatus status) {
    lib::Item item = lib::new_item(take_item_id(folder), std::string(kApp), lib::MediaKind::Video, std::move(title), status);
    item.open = path_text(folder);
    return item;
}

// The word counts only with a space on both sides and in lower case: "Talk clip 2.mp4" is a clip,
// while "Talk clip.mp4", whose stem ends at the word, and "Talk Clip 2.mp4" are videos. A GIF is a
// clip whatever its name.
bool is_clip(const fs::path& export_path) {
    return export_path.extension() == ".gif" || export_path.stem().native().find(" clip ") != std::string::npos;
}

}  // namespace

std::string take_item_id(const fs::path& take_folder) { return std::string(kIdPrefix) + path_text(take_folder); }

void register_take_in_library(const fs::path& take_folder) {
    std::string title = base::sanitize_utf8(store::final_name(take_folder).value_or(""));
    (void)lib::save_app_item(take_item(take_folder, std::move(title), lib::MediaStatus::Recording));
}

void publish_take(const fs::path& folder) {
    std::error_code ec;
    std::optional<std::string> name = store::final_name(folder);
    if (!fs::is_directory(folder, ec) || !name) {
        (void)lib::delete_item(take_item_id(folder));
        return;
    }
    std::vector<fs::path> exports = store::list_take_exports(folder);
    fs::path recording = folder / "screen.mov";
    fs::path project = folder / "project.json";

    lib::MediaStatus status = lib::MediaStatus::Recording;
    fs::path date_source = recording;
    // A recording writes its first project.json early; it is still being recorded until its
    // recorder lets go of the take.
    if (is_file(project) && !store::being_recorded(folder)) {
        status = exports.empty() ? lib::MediaStatus::Polishing : lib::MediaStatus::Ready;
        date_source = project;
    }
    if (status == lib::MediaStatus::Ready) {
        // The newest export; of equal times the last in path order, and an unreadable time is
        // older than any readable one.
        size_t best = 0;
        // Ready is chosen only when there are exports, so the first element exists.
        std::optional<lib::TimePoint> best_time = lib::file_modified_time(exports[0]);
        for (size_t i = 1; i < exports.size(); ++i) {
            std::optional<lib::TimePoint> time = lib::file_modified_time(exports[i]);
            // For the times unreadable, day 6, day 6, unreadable, best goes 0, 1, 2 and stays at
            // 2.
            if (!best_time || (time && *best_time <= *time)) {
                best = i;
                best_time = time;
            }
        }
        date_source = exports[best];
    }

    lib::Item item = take_item(folder, base::sanitize_utf8(*name), status);
    if (is_file(recording)) item.files.push_back({recording, lib::FileRole::Source});
    for (const fs::path& video : exports) {
        item.files.push_back({video, is_clip(video) ? lib::FileRole::Clip : lib::FileRole::Video});
        for (const fs::path& captions : core::caption_file_paths(video))
            if (is_file(captions)) item.files.push_back({captions, lib::FileRole::Captions});
    }
    // If the time can't be read, the item keeps the date that take_item gave it.
    if (auto modified = lib::file_modified_time(date_source)) item.date = lib::day_text_of(*modified);
    (void)lib::save_app_item(std::move(item));
}

void sync_takes_to_library() {
    std::error_code ec;
    fs::directory_iterator listing(store::library_folder(), ec);
    // Going on would prune with an empty keep set, as if every take were gone.
    if (ec) return;
    std::set<std::string> keep;
    for (const fs::path& folder : store::list_subfolders(std::move(listing))) {
        std::string id = take_item_id(folder);
        if (is_file(folder / "screen.mov")) {
            publish_take(folder);
            keep.insert(std::move(id));
        } else if (lib::get_item(id)) {
            // Without a recording there is nothing to publish yet, so the registered item is kept
            // just as it was written.
            keep.insert(std::move(id));
        }
    }
    (void)lib::prune_app_items(kApp, kIdPrefix, keep);
}

std::vector<FolderEntry> list_take_folders() { return lib::list_folder_entries(store::library_folder()); }

}  // namespace vesperlark::publish
