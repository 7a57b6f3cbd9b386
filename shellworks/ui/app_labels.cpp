/*
 * Copies the registered application's identity into strings for the windows; the null check covers
 * calls before registration.
 */
#include "shellworks/ui/app_labels.hpp"

#include "shellworks/app_identity.hpp"

namespace shellworks::views {

AppLabels app_labels() {
    const AppIdentity* app = registered_app();
    if (!app) return {};
    return {std::string(app->id), std::string(app->name), std::string(app->version), contact_url()};
}

}  // namespace shellworks::views
