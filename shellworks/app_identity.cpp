/*
 * Holds one application identity for the process: the first register_app call stores it, and
 * readers load the published pointer. contact_url builds on the site_url setting and adds the name
 * and version once an identity exists.
 */
#include "shellworks/app_identity.hpp"

#include <atomic>
#include <mutex>

#include "shellworks/kit_settings.hpp"

namespace shellworks {
namespace {

std::once_flag registration;
// Published only once the record is whole, so a reader sees nothing or all of it.
std::atomic<const AppIdentity*> registered{nullptr};

}  // namespace

void register_app(const AppIdentity& identity) {
    std::call_once(registration, [&] {
        // The static copy outlives this call, but its string views still point at the caller's
        // text.
        static const AppIdentity stored = identity;
        registered.store(&stored, std::memory_order_release);
    });
}

const AppIdentity* registered_app() { return registered.load(std::memory_order_acquire); }

std::string site_url() { return kit_settings().site_url; }

std::string contact_url() {
    std::string url = std::string(site_url()) + "/en/contact?service=tools";
    const AppIdentity* app = registered_app();
    if (!app) return url;
    url += "&app=";
    for (char c : app->name) {
        if (c == ' ') url += "%20";
        else url += c;
    }
    url += "&v=";
    url += app->version;
    return url;
}

}  // namespace shellworks
