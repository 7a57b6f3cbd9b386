#pragma once
// What an application asks of the file picker, and the library files that fit it: scored, with
// the one reason shown to the person, best first.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shellworks/library/item.hpp"
#include "shellworks/ui/library/state.hpp"
#include "ui/element.hpp"

namespace shellworks::views::picker {

namespace lib = shellworks::library;

struct FilePickerProps {
    std::string heading;
    std::vector<lib::FileRole> roles;
    std::vector<std::string> extensions;
    std::vector<std::string> match_words;
    std::vector<std::filesystem::path> exclude_paths;
    std::string app_id;
    std::optional<std::filesystem::path> source_file;
    bool allow_many = false;
    ui::Callback<std::vector<std::filesystem::path>> on_pick;
    ui::Callback<> on_cancel;
    // Showing a file in its folder; the application hands in the library's operation.
    library::Opening opening;
    bool operator==(const FilePickerProps&) const = default;
};

struct PickerSuggestion {
    std::filesystem::path file_path;
    std::string item_id;
    std::string item_app;
    std::string shown_title;
    std::string detail;
    std::string day_text;
    std::vector<std::string> draft_labels;
    std::optional<std::string_view> reason;
    int32_t score = 0;
    lib::MediaKind item_kind = lib::MediaKind::Video;
    lib::MediaStatus item_status = lib::MediaStatus::Planned;
    lib::FileRole file_role = lib::FileRole::Other;
};

FilePickerProps file_picker_props(std::string app_id, std::string heading);
FilePickerProps picker_roles(FilePickerProps props, std::vector<lib::FileRole> roles);
FilePickerProps picker_extensions(FilePickerProps props, const std::vector<std::string>& extensions);
FilePickerProps picker_match_text(FilePickerProps props, std::string_view text);

std::vector<PickerSuggestion> picker_suggestions(const lib::ItemList& items, const FilePickerProps& props,
                                                 uint64_t now);
bool picker_matches_query(const PickerSuggestion& suggestion, std::string_view query);
// Lower-cased words of letters and digits, longer than two characters, no stop word, each once.
std::vector<std::string> keywords_of(std::string_view text);

}  // namespace shellworks::views::picker
