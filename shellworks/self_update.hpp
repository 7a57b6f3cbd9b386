#pragma once
// Self-update: the offered installer is downloaded over HTTPS only, with the certificate
// checked, into a private folder of ours (mkdtemp, 0700); it must match the manifest's SHA-256
// digest and carry a detached Ed25519 signature (the download's address with ".sig" after its
// path) made by the key of the kit's settings. Only when both checks pass is a detached
// /bin/sh script started in a session of its own: it waits for this process to end, checks
// the digest of the file once more, runs it as the installer and starts the program again.
// Without a key, or with a signature that can't be had or doesn't match, nothing is run.
//
// The installer is run as `SETUP --silent --no-restart SCOPE`, SCOPE being "--all-users"
// for a program under /usr or /opt and "--current-user" otherwise.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shellworks/update_check.hpp"

namespace shellworks {

struct InstallStage {
    enum class Kind { Downloading, Checking, Installing };
    Kind kind = Kind::Downloading;
    uint64_t bytes = 0;  // while downloading: the bytes received so far

    static InstallStage downloading(uint64_t bytes) { return {Kind::Downloading, bytes}; }
    static InstallStage checking() { return {Kind::Checking, 0}; }
    static InstallStage installing() { return {Kind::Installing, 0}; }
    bool operator==(const InstallStage&) const = default;
};

using StageReport = std::function<void(const InstallStage&)>;

// Downloads, checks and hands the update to the install script; blocking. On success the
// caller must end the program at once: the script waits for exactly that. A failure is one
// sentence, and then nothing was started.
base::Result<void> download_and_install(const AvailableUpdate& update, const StageReport& report);

// Where the detached signature of a download lies: ".sig" after the address's path, before
// its query ("https://h/App.run.sig?src=updater").
std::string signature_address(std::string_view url);

// The pending-update record: "quorvane/updates/{id}.txt" in the local application-data
// folder; none before registration or without that folder. Line 1 is the version being
// installed; line 2, when present, is the install script's sentence of why it failed.
std::optional<std::filesystem::path> update_record_path();

// The sentence to show when the last install did not finish, or none; the record is read
// once and deleted.
std::optional<std::string> pending_update_message();

// The install script, run by /bin/sh with KIT_PID, KIT_SETUP, KIT_SHA256, KIT_SCOPE, KIT_DIR,
// KIT_APP and KIT_RECORD in its environment.
std::string_view install_script();

}  // namespace shellworks
