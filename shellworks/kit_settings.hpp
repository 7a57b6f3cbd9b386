#pragma once
// The kit's settings: the addresses of the maker's services, the roots their certificates
// are checked against, and what a self-update is checked with. The application sets them once at start; tests point them at loopback.

#include <filesystem>
#include <optional>
#include <string>

namespace shellworks {

struct KitSettings {
    // The maker's web site (contact form, application pages): scheme and host, no trailing slash.
    std::string site_url = "https://quorvane.example";
    // The download site of the update manifest, notices and installers.
    std::string download_url = "https://quorvane.example";
    // The AI gateway's base address, the one for all its requests: the kit's regions and the
    // application's transcription and chapter titles.
    std::string gateway_url = "https://zephra.quorvane.example";
    // Trusted roots for the application's gateway requests (transcription, chapter titles) in
    // place of the system's store. The regions request goes through the application's HTTP
    // function, with the system's store.
    std::optional<std::filesystem::path> gateway_ca_file;
    // The PEM text of the Ed25519 public key that installers are signed with; empty: none,
    // so that no downloaded installer can be checked and none is run.
    std::string update_public_key;
    // Trusted roots for the self-update's downloads in place of the system's store.
    std::optional<std::filesystem::path> update_ca_file;
};

KitSettings kit_settings();
void set_kit_settings(KitSettings settings);

// True when the environment holds DISABLE_UPDATE_CHECK, with any value, even empty: no
// update check and no notices.
bool update_check_disabled();

}  // namespace shellworks
