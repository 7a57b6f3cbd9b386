#pragma once
// File names around a take: export names typed by a person, the export files that belong to
// a take, copies of songs and pictures inside a take folder, and the CSS of its background.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "core/project.hpp"

namespace vesperlark::store {

// Appends text to output with every control character and each of / \ : * ? " < > | replaced
// by "-"; the character count stays the same.
void sanitize_file_name(std::string_view text, std::string& output);

// The export name made of a typed name (an ending ".mp4", or ".gif" for a GIF, dropped), or
// none when nothing usable remains.
std::optional<std::string> clean_export_name(std::string_view typed, bool gif);

// folder / "name.mp4" (or ".gif"). Nothing is tested or created.
std::filesystem::path export_path(const std::filesystem::path& folder, std::string_view name, bool gif);

// True for a regular file "{take}.mp4", "{take}.gif" or "{take} …" with one of those extensions,
// unless one of `other_takes` is a longer name that the file's stem claims the same way: then
// the file is that take's.
bool is_take_export(std::string_view take_name, const std::filesystem::path& path,
                    std::span<const std::string> other_takes = {});

// The take's exports lying beside its folder, in byte order of their names; a file that a
// take folder of a longer name beside it also claims ("demo 2 …" beside "demo" and "demo 2")
// belongs to that take only.
std::vector<std::filesystem::path> list_take_exports(const std::filesystem::path& take_folder);

// An export's path, chosen so that it replaces nothing: `name`, else "name 2", "name 3", …,
// the first whose file neither exists nor is being written by another export. The choice is
// held by a hidden marker beside it until this record goes (the export's own staged file takes
// over from there).
class ExportReservation {
public:
    ExportReservation() = default;
    ExportReservation(ExportReservation&& other) noexcept;
    ExportReservation& operator=(ExportReservation&&) = delete;
    ExportReservation(const ExportReservation&) = delete;
    ~ExportReservation();
    const std::filesystem::path& path() const { return path_; }
    // The path itself, held by nothing: for a name chosen to replace its namesake.
    static ExportReservation exactly(std::filesystem::path path) {
        ExportReservation r;
        r.path_ = std::move(path);
        return r;
    }

private:
    friend base::Result<ExportReservation> reserve_export_path(const std::filesystem::path&, std::string_view, bool);
    std::filesystem::path path_;
    std::filesystem::path marker_;
};
base::Result<ExportReservation> reserve_export_path(const std::filesystem::path& folder, std::string_view name, bool gif);

// Copies the file into the take folder as "{prefix}-{milliseconds since 1970}.{ext}" and
// gives that name.
base::Result<std::string> copy_into_take(const std::filesystem::path& take_folder, const std::filesystem::path& source,
                                         std::string_view prefix);

// The CSS background behind the preview.
std::string background_css(const core::Background& background, const std::optional<std::string>& url);

}  // namespace vesperlark::store
