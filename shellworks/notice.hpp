#pragma once
// Notices: one short message from the maker, published on the download site for one
// application or for all of them, shown in the banners until the person dismisses it. The
// dismissed ids live in a file shared by all the maker's applications on the computer, so a
// notice dismissed in one never shows again in any. Nothing here reports a failure: every
// failure means no notice, or a dismissal forgotten at the next start.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shellworks {

struct Notice {
    std::string id;
    std::optional<std::vector<std::string>> apps;  // absent: for every application
    std::string text;                               // "{app}" stands for the display name
    std::optional<std::string> link_text;
    std::optional<std::string> url;
    bool operator==(const Notice&) const = default;
};

// The download site followed by "/downloads/", the registered application's id and
// "/notice.json"; none before registration.
std::optional<std::string> app_notice_address();
// The download site followed by "/downloads/notice.json".
std::string all_apps_notice_address();

// A notice.json body read as a Notice (white space may follow the object); none when it is
// not one.
std::optional<Notice> read_notice(std::string_view body);

// The notice to show: none when `apps` is present without the id, or when it was
// dismissed; otherwise the notice with every "{app}" of its text replaced by the name.
std::optional<Notice> notice_for_app(const Notice& notice, std::string_view app_id, std::string_view app_name,
                                     const std::vector<std::string>& dismissed);

// "quorvane/dismissed-notices.json" in the local application-data folder; none without it.
std::optional<std::filesystem::path> dismissed_notices_path();
// The dismissed ids in file order; empty when there are none or the file can't be read.
std::vector<std::string> dismissed_notice_ids();
// Adds the id at the end of the dismissed ids, written compactly in place; an id already
// there leaves the file as it is. A failed write is ignored.
void dismiss_notice(std::string_view id);

}  // namespace shellworks
