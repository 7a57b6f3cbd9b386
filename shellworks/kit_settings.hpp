#pragma once
// The kit's settings: the addresses of the maker's services, the roots their certificates
// are checked against, and what a self-update is checked with. The application reads them at
// start from the services file and the environment (`load_services_settings`); tests point
// them at loopback.
//
// The services file is `quorvane/services.json` in the configuration folder
// ($XDG_CONFIG_HOME, else ~/.config): one JSON object whose members, each optional, are the
// keys below (and the application's own address keys), every value a text. Each key can be
// overridden by an environment variable of its name in capitals after "QUORVANE_"
// (QUORVANE_GATEWAY_URL); an empty variable counts as unset. A missing file means the
// defaults; an unreadable or invalid file, or a bad value, is one sentence on standard error
// and that key keeps the value it had without it.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shellworks {

struct KitSettings {
    // The maker's web site (contact form, application pages): scheme and host, no trailing slash.
    std::string site_url = "https://quorvane.example";
    // The download site of the update manifest, notices and installers.
    std::string download_url = "https://quorvane.example";
    // The AI gateway's base address, the one for all its requests: the kit's regions and the
    // application's transcription and chapter titles.
    std::string gateway_url = "https://zephra.quorvane.example";
    // Trusted roots for every request to the AI gateway (the kit's regions, the application's
    // transcription and chapter titles) in place of the system's store.
    std::optional<std::filesystem::path> gateway_ca_file;
    // The PEM text of the Ed25519 public key that installers are signed with; empty: none,
    // so that no downloaded installer can be checked, none is run and none is offered.
    std::string update_public_key;
    // Trusted roots for every request to the download site and for the update's own requests
    // (the manifest, also where QUORVANE_UPDATE_URL puts it, the notices, the self-update's
    // downloads and their signatures) in place of the system's store.
    std::optional<std::filesystem::path> update_ca_file;
};

KitSettings kit_settings();
void set_kit_settings(KitSettings settings);

// True when the environment holds DISABLE_UPDATE_CHECK, with any value, even empty: no
// update check and no notices.
bool update_check_disabled();

// $XDG_CONFIG_HOME (else ~/.config)/quorvane/services.json; none without either folder.
std::optional<std::filesystem::path> services_file_path();

// A variable's value, or none when it is not set.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;
// The process's own environment.
std::optional<std::string> process_environment(std::string_view name);

struct ServicesSettings {
    KitSettings kit;
    // The application's own addresses that were set, by key.
    std::map<std::string, std::string, std::less<>> addresses;
    // One sentence for each problem found, naming the file or the variable and the key.
    std::vector<std::string> problems;
};

// The settings that `defaults` becomes with the file (none: no file) and the environment
// applied. `address_keys` are the application's own keys whose values are HTTPS addresses,
// read and checked like the kit's.
ServicesSettings read_services_settings(const KitSettings& defaults, const std::optional<std::filesystem::path>& file,
                                        const Environment& environment,
                                        std::span<const std::string_view> address_keys = {});

// At start: reads the services file and the process's environment over the current settings,
// sets the kit's settings, writes each problem to standard error and gives the application's
// addresses that were set.
std::map<std::string, std::string, std::less<>> load_services_settings(std::span<const std::string_view> address_keys);

}  // namespace shellworks
