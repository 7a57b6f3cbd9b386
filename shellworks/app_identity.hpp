#pragma once
// Who the application is, told to the kit once at start. Every kit service reads the id,
// display name and version from the one registered record instead of taking them as arguments.

#include <string>
#include <string_view>

#include "shellworks/http_request.hpp"

namespace shellworks {

struct AppIdentity {
    // Literals of the application: static for the whole run, so readers keep views.
    std::string_view id;       // lower case; used in the kit's addresses and file names
    std::string_view name;     // shown to the person
    std::string_view version;  // shown, and compared by the update check
    HttpCall http_call;        // performs one HTTP request for the kit
};

// Stores the identity when none is registered yet; later calls change nothing.
void register_app(const AppIdentity& identity);
// The registered identity, or nullptr before register_app. Reads take no lock.
const AppIdentity* registered_app();

// The maker's web site: scheme and host, no trailing slash (a kit setting).
std::string site_url();
// The contact form of the header's Feedback link.
std::string contact_url();

}  // namespace shellworks
