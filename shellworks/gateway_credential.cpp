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
    // A credential is a line: anything that isn't a small regular file (a FIFO that would hold
    // the reader, a device) is no credential.
    auto text = base::read_regular_file(*path, 64 * 1024);
    if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

}  // namespace shellworks
