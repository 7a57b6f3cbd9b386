#include "shellworks/gateway_credential.hpp"

#include "base/file.hpp"
#include "base/unicode.hpp"
#include "platform/known_folders.hpp"

namespace shellworks {

std::optional<std::filesystem::path> gateway_credential_path() {
    std::optional<std::filesystem::path> config = platform::config_folder();
    if (!config) return std::nullopt;
    return *config / "quorvane" / "zephra-credential";
}

std::optional<std::string> kept_gateway_credential() {
    std::optional<std::filesystem::path> path = gateway_credential_path();
    if (!path) return std::nullopt;
    auto text = base::read_file(*path);
    if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

}  // namespace shellworks
