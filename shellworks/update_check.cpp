/*
 * Reads a release manifest, decides whether it offers a newer version than the running one, picks
 * a download for the system and processor, and works out whether this copy could install it. The
 * JSON records at the top let choose_artifact parse the manifest text; pick then narrows a
 * platform's map to one entry, and the resulting AvailableUpdate is what can_self_update and
 * UpdateAnnouncer take. Failures come back as none or false, without a reason. Apart from the
 * announcer's last version no state is kept here, so the functions can be called in any order.
 */
#include "shellworks/update_check.hpp"

#include <array>
#include <cstdlib>
#include <span>

#include "base/json_record.hpp"
#include "base/unicode.hpp"
#include "shellworks/app_identity.hpp"
#include "shellworks/kit_settings.hpp"
#include "shellworks/link.hpp"

namespace fs = std::filesystem;

namespace shellworks {

// The manifest's maps: each key names one download.
inline bool json_read(base::json::Reader& r, ArtifactMap& out) {
    // Entries from an earlier read are dropped only once the value has proved to be an object. A
    // failure further on can leave the map partly filled, so the result counts only when true
    // comes back.
    if (!r.begin_object("a map")) return false;
    out.entries.clear();
    std::string_view key;
    bool done = false;
    while (true) {
        if (!r.next_key(key, done)) return false;
        if (done) return true;
        // Copied before the value is read, so the name does not depend on the key view outliving
        // the reader's next step.
        std::string name(key);
        Artifact artifact;
        if (!base::json::read(r, artifact)) return false;
        // When a key is repeated, the last download under it wins.
        out.entries.insert_or_assign(std::move(name), std::move(artifact));
    }
}
void json_write(base::json::Writer& w, const ArtifactMap& map);
inline std::string json_expected(const ArtifactMap*) { return "a map"; }

}  // namespace shellworks

template <>
struct base::json::Record<shellworks::Artifact> {
    static constexpr std::string_view name = "struct Artifact";
    static const auto& fields() {
        using A = shellworks::Artifact;
        // Only the address is required. A download without a digest can still be offered, but the
        // empty sha256 makes can_self_update refuse it, so it is only linked.
        static const auto table = std::make_tuple(json::required("url", &A::url), json::optional("sha256", &A::sha256));
        return table;
    }
};

template <>
struct base::json::Record<shellworks::Platforms> {
    static constexpr std::string_view name = "struct Platforms";
    static const auto& fields() {
        using P = shellworks::Platforms;
        // A platform left out of the manifest stays an empty map, for which pick finds nothing.
        // GNU language modes predefine linux as a macro, hence the underscore on the member but
        // not on the key.
        static const auto table = std::make_tuple(json::optional("macos", &P::macos),
                                                  json::optional("windows", &P::windows),
                                                  json::optional("linux", &P::linux_));
        return table;
    }
};

template <>
struct base::json::Record<shellworks::LatestJson> {
    static constexpr std::string_view name = "struct LatestJson";
    static const auto& fields() {
        using L = shellworks::LatestJson;
        // A manifest with nothing but a version is enough: the update then carries an empty tag
        // and links the application's page.
        static const auto table = std::make_tuple(json::required("version", &L::version), json::optional("tag", &L::tag),
                                                  json::optional("platforms", &L::platforms));
        return table;
    }
};

namespace shellworks {

void json_write(base::json::Writer& w, const ArtifactMap& map) {
    w.begin_object();
    for (const auto& [name, artifact] : map.entries) {
        w.key(name);
        base::json::write(w, artifact);
    }
    w.end_object();
}

namespace {

// Changes only A to Z, whatever the locale; other bytes, including those of UTF-8 sequences, pass
// through unchanged.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// An unsigned decimal number of 32 bits, one leading "+" allowed.
std::optional<uint32_t> parse_piece(std::string_view piece) {
    if (piece.starts_with('+')) piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Tested after each digit, so value is at most 4294967295 before the next multiplication
        // and cannot overflow 64 bits. "4294967295" is accepted, "4294967296" is not.
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

// The order in these lists is the order of preference: with both "appimage" and "deb" present,
// Linux gets the "appimage" entry.
constexpr std::array<std::string_view, 3> windows_kinds = {"msi", "exe", "exe_or_msi"};
constexpr std::array<std::string_view, 1> macos_kinds = {"dmg"};
constexpr std::array<std::string_view, 3> linux_kinds = {"appimage", "deb", "tarball"};
constexpr std::array<std::string_view, 3> x86_64_names = {"x86_64", "amd64", "x64"};
constexpr std::array<std::string_view, 2> aarch64_names = {"aarch64", "arm64"};

// The pointer refers into the map and is good only while the map lives. The map's transparent
// comparison allows the lookup without building a string.
const Artifact* find_exact(const ArtifactMap& map, std::string_view key) {
    auto it = map.entries.find(key);
    return it == map.entries.end() ? nullptr : &it->second;
}

// Tries ever looser matches: a package kind, an exact architecture name, a key containing such a
// name, then a lone entry. For x86_64 and the keys "linux-amd64" and "linux-arm64", the first two
// steps find nothing and the third finds "linux-amd64". A kind match wins without looking at the
// architecture.
const Artifact* pick(const ArtifactMap& map, std::span<const std::string_view> kinds, std::string_view arch) {
    for (std::string_view kind : kinds)
        if (const Artifact* a = find_exact(map, kind)) return a;
    std::span<const std::string_view> names;
    std::string_view other[1] = {arch};
    if (arch == "x86_64") names = x86_64_names;
    else if (arch == "aarch64") names = aarch64_names;
    else names = other;
    for (std::string_view name : names)
        if (const Artifact* a = find_exact(map, name)) return a;
    // An architecture without known aliases gets no substring search; only its exact name or a
    // lone entry can match.
    if (arch == "x86_64" || arch == "aarch64") {
        for (std::string_view name : names)
            for (const auto& [key, artifact] : map.entries)
                if (key.find(name) != std::string::npos) return &artifact;
    }
    // With a single entry there is nothing to choose between, so it is taken whatever its key.
    // Several entries without a match give null, and the caller falls back on the page.
    if (map.entries.size() == 1) return &map.entries.begin()->second;
    return nullptr;
}

std::optional<fs::path> running_program() {
    // The error_code form reports an unreadable link as none instead of throwing.
    std::error_code ec;
    fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec || program.empty()) return std::nullopt;
    return program;
}

}  // namespace

// Splits at the first dots, then cuts the suffix from the third piece. "v1.2.3-rc.1" splits into
// "1", "2" and "3-rc", which becomes "3", so a pre-release equals its release here. "1.2" runs out
// of dots at the second piece and gives none.
std::optional<Version> parse_version(std::string_view text) {
    while (text.starts_with('v')) text.remove_prefix(1);
    std::array<std::string_view, 3> pieces;
    for (size_t i = 0; i < 3; ++i) {
        size_t dot = text.find('.');
        if (dot == std::string_view::npos) {
            if (i < 2) return std::nullopt;
            pieces[i] = text;
        } else {
            pieces[i] = text.substr(0, dot);
            text.remove_prefix(dot + 1);
        }
    }
    pieces[2] = pieces[2].substr(0, pieces[2].find_first_of("-+"));
    auto major = parse_piece(pieces[0]);
    auto minor = parse_piece(pieces[1]);
    auto patch = parse_piece(pieces[2]);
    if (!major || !minor || !patch) return std::nullopt;
    return Version{*major, *minor, *patch};
}

std::optional<AvailableUpdate> choose_artifact(std::string_view manifest, std::string_view running,
                                               std::string_view os, std::string_view arch,
                                               std::string_view page_address) {
    auto latest = base::json::from_json<LatestJson>(manifest);
    if (!latest) return std::nullopt;
    auto offered = parse_version(latest->version);
    auto current = parse_version(running);
    // Equal versions offer nothing, and neither does a version that cannot be parsed on either
    // side.
    if (!offered || !current || !(*offered > *current)) return std::nullopt;

    // Stays null for an unknown system, which leads to the page address below. Otherwise it points
    // into latest, so its fields are copied before this function returns.
    const Artifact* chosen = nullptr;
    if (os == "windows") chosen = pick(latest->platforms.windows, windows_kinds, arch);
    else if (os == "macos") chosen = pick(latest->platforms.macos, macos_kinds, arch);
    else if (os == "linux") chosen = pick(latest->platforms.linux_, linux_kinds, arch);

    AvailableUpdate update{.version = latest->version, .tag = latest->tag};
    if (chosen && !chosen->url.empty()) {
        update.url = chosen->url + "?src=updater";
        update.sha256 = chosen->sha256;
    } else {
        // The digest stays empty here, which keeps can_self_update from treating the page as an
        // installer.
        update.url = std::string(page_address);
    }
    return update;
}

namespace {

bool can_self_update_from(const AvailableUpdate& update, const std::optional<fs::path>& program) {
    // Without a key no installer can be checked, so none is offered: the banner links the download.
    if (base::trim(kit_settings().update_public_key).empty()) return false;
    if (update.sha256.empty()) return false;
    if (!is_safe_link(update.url)) return false;
    if (!ascii_lower(update.url).starts_with("https://")) return false;
    // Last because it lists the program's folder; the tests above need no disk access. An unknown
    // program path gives false.
    return program && updatable_exe(update.url, *program).has_value();
}

}  // namespace

bool can_self_update(const AvailableUpdate& update) { return can_self_update_from(update, running_program()); }

bool can_self_update(const AvailableUpdate& update, const fs::path& program) {
    return can_self_update_from(update, program);
}

std::optional<fs::path> updatable_exe(std::string_view url) {
    auto program = running_program();
    if (!program) return std::nullopt;
    return updatable_exe(url, *program);
}

std::optional<fs::path> updatable_exe(std::string_view url, const fs::path& program) {
    std::string name = download_file_name(url);
    size_t dot = name.rfind('.');
    // The name comes without its query, so "Setup.RUN?src=updater" still ends in "run" once
    // lower-cased.
    if (dot == std::string::npos || ascii_lower(std::string_view(name).substr(dot + 1)) != "run") return std::nullopt;
    std::error_code ec;
    fs::directory_iterator it(program.parent_path(), ec);
    if (ec) return std::nullopt;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::nullopt;
        // One matching name is enough, in any case: "Uninstall" qualifies. The path returned is
        // the program's, not the uninstaller's.
        if (ascii_lower(it->path().filename().string()).starts_with("unins")) return program;
    }
    return std::nullopt;
}

std::string download_file_name(std::string_view url) {
    // The query goes first because it may itself hold slashes: "a/b.run?x=/c" must give "b.run",
    // not "c".
    url = url.substr(0, url.find_first_of("?#"));
    size_t slash = url.rfind('/');
    std::string_view name = slash == std::string_view::npos ? url : url.substr(slash + 1);
    // Refusing a leading dot also rules out "." and "..", which name folders; an address ending in
    // "/" has an empty last segment.
    if (name.empty() || name.starts_with('.') || name.find_first_of(":\\") != std::string_view::npos) return "update";
    return std::string(name);
}

std::optional<std::string> app_page_address() {
    const AppIdentity* app = registered_app();
    if (!app) return std::nullopt;
    // The parts are joined as they stand, so a download_url ending in "/" would give a double
    // slash.
    return kit_settings().download_url + "/en/apps/" + std::string(app->id);
}

std::optional<std::string> manifest_address() {
    if (update_check_disabled()) return std::nullopt;
    const AppIdentity* app = registered_app();
    if (!app) return std::nullopt;
    // The override is reached only with checks enabled and an application registered. A value that
    // is not valid UTF-8 is passed over for the site's address.
    if (const char* address = std::getenv("QUORVANE_UPDATE_URL"); address && base::is_valid_utf8(address))
        return std::string(address);
    return kit_settings().download_url + "/downloads/" + std::string(app->id) + "/latest/latest.json";
}

std::optional<AvailableUpdate> UpdateAnnouncer::announce(std::optional<AvailableUpdate> offer) {
    // Versions are compared as text, and an empty offer leaves the memory untouched. Only the last
    // one is remembered: after A, then B, A would be announced again.
    if (!offer || offer->version == announced_) return std::nullopt;
    announced_ = offer->version;
    return offer;
}

bool check_due(std::chrono::system_clock::time_point last, std::chrono::system_clock::time_point now) {
    // The limit is one second short of a day, so a wake-up at 86,399.5 s already counts; waiting
    // for the next one would cost another hour. The first test keeps a clock set back from
    // delaying the check.
    return now < last || now - last > std::chrono::seconds(86399);
}

}  // namespace shellworks
