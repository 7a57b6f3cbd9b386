#pragma once
// The application's identity as the kit's windows show it. The kit's components take it as a
// property whose default comes from `app_labels()`, the one place where the kit's windows learn
// who the application is.

#include <string>

namespace shellworks::views {

struct AppLabels {
    std::string id;           // "vesperlark": the MCP server's name in the connection window
    std::string name;         // "Vesperlark"
    std::string version;      // "0.1.64"
    std::string contact_url;  // the Feedback link's address
    bool operator==(const AppLabels&) const = default;
};

// The registered application's labels; empty texts before registration.
AppLabels app_labels();

}  // namespace shellworks::views
