#include "app/views/background.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <system_error>

#include "app/shell/remote_request.hpp"
#include "app/store/library.hpp"
#include "app/views/main_window.hpp"
#include "shellworks/handoff.hpp"
#include "shellworks/media_server.hpp"

namespace vesperlark::views {

namespace fs = std::filesystem;

void open_take(const OpenTarget& target, const fs::path& path) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
        target.error_line.set(path.string() + " isn't there any more.");
        return;
    }
    const auto& takes = target.takes.peek();
    if (std::none_of(takes.begin(), takes.end(), [&](const store::Take& t) { return t.folder == path; }))
        target.takes.set(store::scan_takes());
    target.selected.set(path);
    target.tab.set(Tab::Takes);
    bring_main_window_forward(false);
}

bool in_take_library(const fs::path& path) {
    // Both sides resolved, so that neither ".." nor a link leads a hand-over out of the library.
    std::error_code ec;
    fs::path folder = fs::weakly_canonical(path, ec);
    if (ec || folder.filename().empty()) return false;
    fs::path library = fs::weakly_canonical(store::library_folder(), ec);
    return !ec && folder.parent_path() == library;
}

void open_handed_over_take(const OpenTarget& target, const fs::path& path) {
    // Another application's file says what to open; the editor only ever shows the library's own takes.
    if (!in_take_library(path)) {
        target.error_line.set(path.string() + " isn't a take of the take library, so it wasn't opened.");
        return;
    }
    open_take(target, path);
}

ui::Task open_request_watcher(OpenTarget target, WatcherSteps steps) {
    // What the last sync was made for: nothing listed at start, so a failing first listing
    // is no change and the first successful one is.
    TakeListing synced;
    while (true) {
        auto list = steps.list_take_folders;
        auto listing_job = ui::blocking([list] { return list ? list() : TakeListing(); });
        auto listed = co_await listing_job;
        TakeListing now = listed ? std::move(*listed) : TakeListing();
        if (now != synced) {
            auto sync = steps.sync_takes_to_library;
            auto sync_job = ui::blocking([sync] {
                if (sync) sync();
            });
            co_await sync_job;
            // Read here, on the UI thread, as a deletion or an import reads it: a list read on
            // the pool before one of those would replace the newer one when it came back.
            if (steps.scan_takes) target.takes.set(steps.scan_takes());
            synced = std::move(now);
        }

        auto take = steps.take_open_handoff;
        auto handoff_job = ui::blocking([take] { return take ? take() : std::optional<base::json::Value>(); });
        auto handoff = co_await handoff_job;
        if (handoff && *handoff) {
            if (const std::string* open = (*handoff)->string_at("open")) open_handed_over_take(target, fs::path(*open));
        }
        co_await ui::sleep(steps.period);
    }
}

ui::Task reveal_main_window() {
    while (true) {
        co_await ui::sleep(std::chrono::milliseconds(300));
        if (shell::show_requested.exchange(false)) bring_main_window_forward(true);
    }
}

std::optional<base::json::Value> take_open_handoff() { return shellworks::take_handoff("vesperlark", "open"); }

ui::MediaResponse media_protocol_thread(const ui::MediaRequest& request) {
    shellworks::MediaResponse answer = shellworks::media_protocol_respond({request.path, request.headers});
    ui::MediaResponse response{.status = answer.status, .headers = std::move(answer.headers)};
    bool has_length = std::any_of(response.headers.begin(), response.headers.end(),
                                  [](const auto& h) { return strcasecmp(h.first.c_str(), "Content-Length") == 0; });
    if (!has_length) response.headers.emplace_back("Content-Length", std::to_string(answer.body.size()));
    auto body = std::make_shared<std::string>(std::move(answer.body));
    auto at = std::make_shared<size_t>(0);
    response.read = [body, at](std::span<char> buffer) -> std::ptrdiff_t {
        size_t n = std::min(buffer.size(), body->size() - *at);
        std::memcpy(buffer.data(), body->data() + *at, n);
        *at += n;
        return static_cast<std::ptrdiff_t>(n);
    };
    return response;
}

}  // namespace vesperlark::views
