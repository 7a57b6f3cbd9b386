/*
 * Keeps one process-wide KitSettings behind a mutex and builds its values from a JSON file and
 * environment variables. read_services_settings works on a copy of the defaults: a table of keys
 * says where each value goes, the file is applied first and the environment second, so a valid
 * variable wins. Both sources pass through apply_value, which checks a value before storing it,
 * and failures are collected as sentences. load_services_settings puts the result in place of the
 * shared settings and hands back the application's own addresses.
 */
#include "shellworks/kit_settings.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "base/crypto.hpp"
#include "base/file.hpp"
#include "base/json_value.hpp"
#include "base/unicode.hpp"
#include "platform/known_folders.hpp"
#include "shellworks/link.hpp"

namespace fs = std::filesystem;

namespace shellworks {
namespace {

// Guards the object that current() returns; take it before calling current() and hold it while
// using the reference.
std::mutex lock;
KitSettings& current() {
    static KitSettings settings;
    return settings;
}

// A certificate list or a key is a few kilobytes; anything much larger is not one.
constexpr size_t max_pem_bytes = size_t(4) << 20;
// The services file names a handful of addresses; read at start, it must never hold the start
// (a FIFO in its place waits for a writer that never comes).
constexpr size_t services_file_limit = size_t(1) << 20;

enum class Kind { Address, CaFile, PublicKey };

// One row of the table that ties a key's name to the place its value is stored. The pointer that
// matches the kind must be set, since apply_value follows it without a check.
struct Key {
    std::string_view name;
    Kind kind;
    std::string* address = nullptr;                // Address, PublicKey
    std::optional<fs::path>* path = nullptr;       // CaFile
};

// Each text follows the key's or the variable's name in a problem sentence, so it has to start
// with a verb.
std::string_view why_not(Kind kind) {
    switch (kind) {
        case Kind::Address: return "must be an HTTPS address without a trailing slash, such as https://example.com";
        case Kind::CaFile: return "must be the absolute path of a readable PEM file of certificates";
        case Kind::PublicKey:
            return "must be an Ed25519 public key in PEM form, or the absolute path of a file holding one";
    }
    return {};
}

// An address that paths are appended to: https, a host, no query, fragment or trailing slash,
// and nothing a browser or a shell could read differently.
bool is_service_address(std::string_view text) {
    constexpr std::string_view scheme = "https://";
    // The text must be longer than the scheme, so that rest holds at least one character and
    // front() below is valid.
    if (text.size() <= scheme.size() || base::to_lower(text.substr(0, scheme.size())) != scheme) return false;
    std::string_view rest = text.substr(scheme.size());
    if (rest.front() == '/' || text.back() == '/') return false;
    if (text.find_first_of("?#\\") != std::string_view::npos) return false;
    return is_safe_link(text) && base::trim(text) == text;
}

// A relative path is refused, because its meaning would change with the working directory. A
// failed read gives none as well, so callers report both alike.
std::optional<std::string> read_pem_file(std::string_view path_text) {
    fs::path path(path_text);
    if (!path.is_absolute()) return std::nullopt;
    auto text = base::read_regular_file(path, max_pem_bytes);
    if (!text) return std::nullopt;
    return *text;
}

// Applies one value; false when it is not a value of its kind.
bool apply_value(const Key& key, std::string_view value) {
    // In every case below the check comes before the assignment, so a refused value leaves the
    // target with what it held before.
    value = base::trim(value);
    switch (key.kind) {
        case Kind::Address:
            if (!is_service_address(value)) return false;
            *key.address = std::string(value);
            return true;
        case Kind::CaFile: {
            auto text = read_pem_file(value);
            // The file is read only to check that it holds a certificate; what gets stored is its
            // path, not its text.
            if (!text || text->find("-----BEGIN CERTIFICATE-----") == std::string::npos) return false;
            *key.path = fs::path(value);
            return true;
        }
        case Kind::PublicKey: {
            std::optional<std::string> pem;
            // A value that opens like PEM is the key itself; anything else is taken as the path of
            // a file.
            if (value.starts_with("-----BEGIN")) pem = std::string(value);
            else pem = read_pem_file(value);
            if (!pem || !base::is_ed25519_public_key(*pem)) return false;
            // Given as text or read from a file, the key is kept in one form: its lines and a final line feed.
            *key.address = std::string(base::trim(*pem)) + "\n";
            return true;
        }
    }
    return false;
}

// Only the letters a to z change, so "site_url" becomes "QUORVANE_SITE_URL" with its underscore
// kept.
std::string variable_of(std::string_view key) {
    std::string name = "QUORVANE_";
    for (char c : key) name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return name;
}

}  // namespace

// Gives a copy made under the lock, so a caller's settings don't change when set_kit_settings runs
// later.
KitSettings kit_settings() {
    std::lock_guard guard(lock);
    return current();
}

void set_kit_settings(KitSettings settings) {
    std::lock_guard guard(lock);
    current() = std::move(settings);
}

bool update_check_disabled() { return std::getenv("DISABLE_UPDATE_CHECK") != nullptr; }

std::optional<fs::path> services_file_path() {
    auto folder = platform::config_folder();
    if (!folder) return std::nullopt;
    return *folder / "quorvane" / "services.json";
}

// The name is copied into a string because std::getenv needs a terminating zero, which a
// string_view doesn't promise.
std::optional<std::string> process_environment(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

ServicesSettings read_services_settings(const KitSettings& defaults, const std::optional<fs::path>& file,
                                        const Environment& environment, std::span<const std::string_view> address_keys) {
    ServicesSettings out{.kit = defaults};
    KitSettings& kit = out.kit;
    std::vector<Key> keys = {
        {"site_url", Kind::Address, &kit.site_url},
        {"download_url", Kind::Address, &kit.download_url},
        {"gateway_url", Kind::Address, &kit.gateway_url},
        {"gateway_ca_file", Kind::CaFile, nullptr, &kit.gateway_ca_file},
        {"update_public_key", Kind::PublicKey, &kit.update_public_key},
        {"update_ca_file", Kind::CaFile, nullptr, &kit.update_ca_file},
    };
    // Room for every application address first: the pointers below must stay put.
    std::vector<std::string> own(address_keys.size());
    // The application's keys go after all of the kit's; the loop that fills out.addresses counts
    // on that order.
    for (size_t i = 0; i < address_keys.size(); ++i) keys.push_back({address_keys[i], Kind::Address, &own[i]});
    std::vector<bool> set(keys.size(), false);

    std::error_code ec;
    // symlink_status doesn't follow a link, so a link to nowhere goes on to the read instead of
    // passing silently for a missing file. Other errors give a type that isn't not_found and reach
    // the read too.
    if (file && fs::symlink_status(*file, ec).type() != fs::file_type::not_found) {
        const std::string shown = file->string();
        auto text = base::read_regular_file(*file, services_file_limit);
        std::optional<base::json::Value> document;
        if (!text) {
            out.problems.push_back("Couldn't read " + shown + " (" + text.error().message +
                                   "); the maker's services keep their default settings.");
        } else if (auto parsed = base::json::parse(*text); !parsed) {
            out.problems.push_back(shown + " isn't valid JSON (" + parsed.error().message +
                                   "); the maker's services keep their default settings.");
        } else if (!parsed->is_object()) {
            out.problems.push_back(shown +
                                   " doesn't hold a JSON object; the maker's services keep their default settings.");
        } else {
            document = std::move(*parsed);
        }
        if (document) {
            for (const auto& [name, value] : document->as_object()) {
                size_t i = 0;
                while (i < keys.size() && keys[i].name != name) ++i;
                // An unknown member is reported, and the loop goes on with the others.
                if (i == keys.size()) {
                    out.problems.push_back(shown + " names no setting \"" + base::sanitize_utf8(name) +
                                           "\"; it is ignored.");
                    continue;
                }
                // The type is tested first, so as_string is only called on a text; a number or
                // null gets the same sentence as a bad address.
                if (value.is_string() && apply_value(keys[i], value.as_string())) {
                    set[i] = true;
                    continue;
                }
                out.problems.push_back(shown + ": " + name + " " + std::string(why_not(keys[i].kind)) +
                                       "; it keeps its default.");
            }
        }
    }

    for (size_t i = 0; i < keys.size(); ++i) {
        std::string variable = variable_of(keys[i].name);
        // An empty std::function would throw when called, so without an environment every variable
        // counts as unset.
        std::optional<std::string> value = environment ? environment(variable) : std::nullopt;
        // A blank variable changes nothing: the file's value stands, or else the default.
        if (!value || base::trim(*value).empty()) continue;
        // Environment values can hold any bytes, so the encoding is checked before the value is.
        // After a bad one, a good value from the file stays in force.
        if (base::is_valid_utf8(*value) && apply_value(keys[i], *value)) {
            set[i] = true;
            continue;
        }
        out.problems.push_back(variable + " " + std::string(why_not(keys[i].kind)) + "; it is ignored.");
    }

    // The application's keys are the table's tail: with 6 kit keys and 2 of its own, i = 0 looks
    // at set[6]. An address that neither source set is left out, so the caller can tell it from
    // one that was given.
    for (size_t i = 0; i < address_keys.size(); ++i)
        if (set[keys.size() - address_keys.size() + i]) out.addresses.emplace(std::string(address_keys[i]), own[i]);
    return out;
}

std::map<std::string, std::string, std::less<>> load_services_settings(std::span<const std::string_view> address_keys) {
    // The settings in force serve as the defaults, so values set earlier through set_kit_settings
    // survive where neither source names them.
    ServicesSettings read = read_services_settings(kit_settings(), services_file_path(), process_environment, address_keys);
    for (const std::string& problem : read.problems) std::fprintf(stderr, "%s\n", problem.c_str());
    std::fflush(stderr);
    set_kit_settings(std::move(read.kit));
    return std::move(read.addresses);
}

}  // namespace shellworks
