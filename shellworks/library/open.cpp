/*
 * Opens a library item, either in the application that made it or, through one of its files, with
 * the desktop's default program. open_item makes the choice and ends in open_item_in_app or
 * open_file_with_explorer. For another application the request goes into a hand-over first, then
 * open_in_app starts the first installed program from app_program_candidates. Program paths are
 * built only for ids in known_app_names, so the text in an item file can't name any other program.
 */
#include "shellworks/library/open.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/process.hpp"
#include "platform/file_manager.hpp"
#include "platform/known_folders.hpp"
#include "shellworks/app_identity.hpp"
#include "shellworks/handoff.hpp"

namespace shellworks::library {
namespace fs = std::filesystem;

namespace {

// The path's metadata, links followed. A NUL byte would have the system look at a shorter path.
bool exists(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return false;
    std::string text(path);
    struct stat st{};
    return ::stat(text.c_str(), &st) == 0;
}

// Links are followed, so a link to a program counts, while a folder of the same name doesn't.
bool is_file(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_known_app(std::string_view app_id) {
    return std::any_of(known_app_names.begin(), known_app_names.end(),
                       [&](const auto& known) { return known.first == app_id; });
}

// Opening prefers what is most like the finished thing.
constexpr std::array<FileRole, 7> kRoleOrder{FileRole::Video, FileRole::Audio, FileRole::Clip,     FileRole::Source,
                                             FileRole::Text,  FileRole::Image, FileRole::Thumbnail};

}  // namespace

std::string_view app_display_name(std::string_view app_id) {
    for (const auto& [id, name] : known_app_names)
        if (id == app_id) return name;
    // An unknown id comes back as a view of the caller's own text, so the result must not outlive
    // that text.
    return app_id;
}

std::vector<fs::path> app_install_places(std::string_view app_id) {
    std::vector<fs::path> places;
    // This check has to come before the paths: app_display_name gives an unknown id back
    // unchanged, and it would become a part of them.
    if (!is_known_app(app_id)) return places;
    // The folder carries the display name and the program the id: "fernwick" gives
    // Programs/Fernwick/fernwick.
    const std::string folder(app_display_name(app_id)), program(app_id);
    if (auto local = platform::local_data_folder()) places.push_back(*local / "Programs" / folder / program);
    if (const char* program_files = std::getenv("ProgramFiles")) places.push_back(fs::path(program_files) / folder / program);
    return places;
}

std::vector<fs::path> app_program_candidates(std::string_view app_id) {
    std::vector<fs::path> candidates;
    // Checked here too, because the ~/.local/bin path is built from the id before
    // app_install_places is asked.
    if (!is_known_app(app_id)) return candidates;
    if (auto home = platform::profile_folder()) candidates.push_back(*home / ".local" / "bin" / std::string(app_id));
    for (fs::path& place : app_install_places(app_id)) candidates.push_back(std::move(place));
    return candidates;
}

base::Result<void> show_file_in_explorer(std::string_view path) {
    if (!exists(path)) return base::fail(fmt::format("{} isn't there any more.", path));
    if (auto shown = platform::show_in_file_manager(fs::path(std::string(path))); !shown)
        return base::fail(fmt::format("Couldn't show {}: {}", path, shown.error().message));
    return {};
}

base::Result<void> open_file_with_explorer(std::string_view path) {
    if (!exists(path)) return base::fail(fmt::format("{} isn't there any more.", path));
    if (auto opened = platform::open_with_default_app(fs::path(std::string(path))); !opened)
        return base::fail(fmt::format("Couldn't open {}: {}", path, opened.error().message));
    return {};
}

base::Result<void> open_in_app(std::string_view app_id) {
    std::string_view name = app_display_name(app_id);
    for (const fs::path& candidate : app_program_candidates(app_id)) {
        // The first regular file ends the search: if it can't be started, that failure is the
        // answer and later candidates aren't tried.
        if (!is_file(candidate)) continue;
        // The program gets a session of its own and no input or output of ours; its error output
        // still goes where ours does.
        auto started = base::start_detached({.program = candidate.native(),
                                             .input = base::Stdio::Null,
                                             .output = base::Stdio::Null,
                                             .errors = base::Stdio::Inherit,
                                             .new_session = true});
        if (!started) return base::fail(fmt::format("Couldn't open {}: {}", name, started.error().message));
        return {};
    }
    // An id that isn't known has no candidates, so it ends here as well, with the id standing in
    // for the name.
    return base::fail(fmt::format("{} isn't installed: get it at {}/en/apps/{}.", name, site_url(), app_id));
}

base::Result<void> open_item_in_app(std::string_view current_app, std::string_view item_app, std::string_view open,
                                    const OpenHandler& on_open) {
    if (item_app == current_app) {
        // Without a handler the call does nothing and still succeeds.
        if (on_open) on_open(std::string(open));
        return {};
    }
    base::json::Value request = base::json::Value::object();
    request["open"] = open;
    // Written before the start, so the request is already there when the application comes up; if
    // the write fails, nothing is started.
    if (auto written = write_handoff(item_app, "open", current_app, std::move(request)); !written)
        return std::unexpected(std::move(written).error());
    return open_in_app(item_app);
}

base::Result<void> open_item(std::string_view current_app, const Item& item, const OpenHandler& on_open) {
    // A planned item without files has nothing to open yet, which is no error; further down it
    // would fail for want of a file.
    if (item.status == MediaStatus::Planned && item.files.empty()) return {};
    if (item.app != "library" && !item.open.empty()) return open_item_in_app(current_app, item.app, item.open, on_open);
    if (item.files.empty()) return base::fail("It has no file to open.");
    // The first file is the fallback for roles that kRoleOrder doesn't list. With a thumbnail
    // followed by a clip, Video and Audio find nothing, then Clip picks the second file.
    const File* chosen = &item.files.front();
    for (FileRole role : kRoleOrder) {
        auto found = std::find_if(item.files.begin(), item.files.end(), [&](const File& f) { return f.role == role; });
        if (found != item.files.end()) {
            chosen = &*found;
            break;
        }
    }
    return open_file_with_explorer(chosen->path.native());
}

}  // namespace shellworks::library
