/*
 * Fetches a notice after a pause, first from the application's own address and then from the one
 * shared by all, and puts the outcome through notice_for_app before the signal is written.
 */
#include "shellworks/ui/notice_task.hpp"

#include "shellworks/app_identity.hpp"
#include "shellworks/kit_settings.hpp"
#include "shellworks/ui/http.hpp"

namespace shellworks::views {

using namespace std::chrono_literals;

// The address comes by value, so the coroutine owns it across its suspension.
ui::Async<std::optional<Notice>> fetch_notice(std::string address) {
    auto request = http_get_labelled(std::move(address), "notice", 5s);
    std::optional<std::string> body = co_await request;
    if (!body) co_return std::nullopt;
    co_return read_notice(*body);
}

ui::Task notice_task(ui::Signal<std::optional<Notice>> notice) {
    co_await ui::sleep(notice_fetch_delay);
    // Read after the wait, so an application registered during the delay still counts.
    const AppIdentity* app = registered_app();
    if (update_check_disabled() || !app) {
        notice.set(std::nullopt);
        co_return;
    }
    auto own = fetch_notice(app_notice_address().value_or(""));
    std::optional<Notice> found = co_await own;
    if (!found) {
        auto all = fetch_notice(all_apps_notice_address());
        found = co_await all;
    }
    if (!found) {
        notice.set(std::nullopt);
        co_return;
    }
    notice.set(notice_for_app(*found, app->id, app->name, dismissed_notice_ids()));
}

}  // namespace shellworks::views
