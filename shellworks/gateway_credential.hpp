#pragma once
// The AI gateway credential that the kit keeps for the user.
//
// It lives in a file of its own, "zephra-credential" in the kit's folder "quorvane" of the
// configuration folder, holding the credential as its text. The kit only reads it here; it
// never appears in a log, an error text or a page.

#include <filesystem>
#include <optional>
#include <string>

namespace shellworks {

// Where the kept credential lives; none when the system has no configuration folder.
std::optional<std::filesystem::path> gateway_credential_path();

// The kept credential as stored (not trimmed), or none when no readable UTF-8 file is there.
std::optional<std::string> kept_gateway_credential();

}  // namespace shellworks
