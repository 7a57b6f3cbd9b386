/*
 * Decides whether a notice applies to an application and keeps the list of dismissed ids. A body
 * goes through read_notice; notice_for_app then filters the result against the ids from
 * dismissed_notice_ids and fills in the name, and dismiss_notice extends that same list. The list
 * is read from disk on each call and no copy stays in memory. Failures come back as an empty
 * result, not as an error.
 */
#include "shellworks/notice.hpp"

#include <algorithm>

#include "base/file.hpp"
#include "base/json_record.hpp"
#include "platform/known_folders.hpp"
#include "shellworks/app_identity.hpp"
#include "shellworks/kit_settings.hpp"

template <>
struct base::json::Record<shellworks::Notice> {
    static constexpr std::string_view name = "struct Notice";
    static const auto& fields() {
        using N = shellworks::Notice;
        // Built once, at the first call. Only id and text are marked required, in line with the
        // std::optional type of the other three members.
        static const auto table = std::make_tuple(json::required("id", &N::id), json::optional("apps", &N::apps),
                                                  json::required("text", &N::text),
                                                  json::optional("link_text", &N::link_text),
                                                  json::optional("url", &N::url));
        return table;
    }
};

namespace shellworks {
namespace {
// Shared by every application of the maker, read on a timer: a bound, and never a FIFO.
constexpr size_t kDismissedNoticesLimit = size_t(1) << 20;
}  // namespace

std::optional<std::string> app_notice_address() {
    const AppIdentity* app = registered_app();
    if (!app) return std::nullopt;
    return kit_settings().download_url + "/downloads/" + std::string(app->id) + "/notice.json";
}

std::string all_apps_notice_address() { return kit_settings().download_url + "/downloads/notice.json"; }

std::optional<Notice> read_notice(std::string_view body) {
    auto notice = base::json::from_json<Notice>(body);
    if (!notice) return std::nullopt;
    return std::move(*notice);
}

std::optional<Notice> notice_for_app(const Notice& notice, std::string_view app_id, std::string_view app_name,
                                     const std::vector<std::string>& dismissed) {
    // An absent list lets every application through, but a list that is present and empty matches
    // no id and hides the notice everywhere.
    if (notice.apps && std::find(notice.apps->begin(), notice.apps->end(), app_id) == notice.apps->end())
        return std::nullopt;
    if (std::find(dismissed.begin(), dismissed.end(), notice.id) != dismissed.end()) return std::nullopt;
    Notice shown = notice;
    shown.text.clear();
    std::string_view text = notice.text;
    constexpr std::string_view placeholder = "{app}";
    // Searches only what is left of the original text, so a name that itself contains "{app}" is
    // not expanded again. With the name Foo, "Get {app} now" adds "Get " and "Foo" here, and "
    // now" after the loop.
    for (size_t at; (at = text.find(placeholder)) != std::string_view::npos;) {
        shown.text += text.substr(0, at);
        shown.text += app_name;
        text.remove_prefix(at + placeholder.size());
    }
    shown.text += text;
    return shown;
}

std::optional<std::filesystem::path> dismissed_notices_path() {
    auto folder = platform::local_data_folder();
    if (!folder) return std::nullopt;
    return *folder / "quorvane" / "dismissed-notices.json";
}

std::vector<std::string> dismissed_notice_ids() {
    auto path = dismissed_notices_path();
    if (!path) return {};
    auto text = base::read_regular_file(*path, kDismissedNoticesLimit);
    if (!text) return {};
    auto ids = base::json::from_json<std::vector<std::string>>(*text);
    if (!ids) return {};
    return std::move(*ids);
}

void dismiss_notice(std::string_view id) {
    std::vector<std::string> ids = dismissed_notice_ids();
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) return;
    ids.emplace_back(id);
    auto path = dismissed_notices_path();
    if (!path) return;
    std::error_code ec;
    // The error code goes unread: without the folder the write below fails too, and that is
    // ignored.
    std::filesystem::create_directories(path->parent_path(), ec);
    (void)base::write_file(*path, base::json::to_json(ids, base::json::Style::Compact));
}

}  // namespace shellworks
