// A program that updates itself, for the tests. It reads helper.json beside itself:
//   {"download_url", "public_key", "ca_file", "update": {"version", "tag", "url", "sha256"},
//    "tamper": bool}
// and its running version from the file "version" beside itself (0.1.64 without one).
//
//   update_helper install   runs the self-update; writes install-result.json beside itself
//                           ({"ok", "error", "stages"}) and ends at once, as the application does
//   update_helper           (as the install script starts it again) writes restarted.json:
//                           {"version", "pending"}: what the banners would read at start

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/file.hpp"
#include "base/json_value.hpp"
#include "shellworks/app_identity.hpp"
#include "shellworks/kit_settings.hpp"
#include "shellworks/self_update.hpp"

namespace fs = std::filesystem;
using base::json::Value;

namespace {

std::string text_at(const Value& v, std::string_view key) {
    const std::string* s = v.string_at(key);
    return s ? *s : std::string();
}

std::string stage_name(const shellworks::InstallStage& stage) {
    switch (stage.kind) {
        case shellworks::InstallStage::Kind::Downloading: return "Downloading " + std::to_string(stage.bytes);
        case shellworks::InstallStage::Kind::Checking: return "Checking";
        case shellworks::InstallStage::Kind::Installing: return "Installing";
    }
    return "";
}

// Changes one byte of the checked file after the checks, before the install script runs it.
void tamper_with_the_download(const std::string& version) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ec)) {
        if (!entry.path().filename().string().starts_with("vesperlark-update-" + version + "-")) continue;
        for (const auto& file : fs::directory_iterator(entry.path(), ec)) {
            ::chmod(file.path().c_str(), 0700);
            auto bytes = base::read_file(file.path());
            if (!bytes || bytes->empty()) continue;
            (*bytes)[bytes->size() / 2] ^= 1;
            (void)base::write_file(file.path(), *bytes);
        }
    }
}

}  // namespace

int main(int argc, char**) {
    fs::path self = fs::read_symlink("/proc/self/exe");
    fs::path folder = self.parent_path();
    static std::string version = "0.1.64";
    if (auto written = base::read_file(folder / "version")) {
        std::string_view v = *written;
        while (!v.empty() && (v.back() == '\n' || v.back() == ' ')) v.remove_suffix(1);
        version = std::string(v);
    }
    shellworks::register_app({.id = "vesperlark", .name = "Vesperlark", .version = version, .http_call = {}});

    auto config_text = base::read_file(folder / "helper.json");
    if (!config_text) return 3;
    auto config = base::json::parse(*config_text);
    if (!config) return 3;
    shellworks::KitSettings settings = shellworks::kit_settings();
    settings.download_url = text_at(*config, "download_url");
    settings.update_public_key = text_at(*config, "public_key");
    if (std::string ca = text_at(*config, "ca_file"); !ca.empty()) settings.update_ca_file = ca;
    shellworks::set_kit_settings(settings);

    if (argc < 2) {
        Value out = Value::object();
        out["version"] = version;
        auto pending = shellworks::pending_update_message();
        out["pending"] = pending ? Value(*pending) : Value();
        (void)base::write_file_atomic(folder / "restarted.json", base::json::to_pretty(out));
        return 0;
    }

    const Value* u = config->find("update");
    if (!u) return 3;
    shellworks::AvailableUpdate update{.version = text_at(*u, "version"),
                                       .tag = text_at(*u, "tag"),
                                       .url = text_at(*u, "url"),
                                       .sha256 = text_at(*u, "sha256")};
    Value stages = Value::array();
    auto result = shellworks::download_and_install(update, [&](const shellworks::InstallStage& stage) {
        std::string name = stage_name(stage);
        // Byte counts come often; one entry per stage change or count keeps the file small.
        if (stages.as_array().empty() || stages.as_array().back().as_string() != name) stages.push_back(name);
    });
    Value out = Value::object();
    out["ok"] = result.has_value();
    out["error"] = result ? Value() : Value(result.error().message);
    out["stages"] = stages;
    (void)base::write_file_atomic(folder / "install-result.json", base::json::to_pretty(out));
    if (!result) return 1;
    const Value* tamper = config->find("tamper");
    if (tamper && tamper->is_bool() && tamper->as_bool()) tamper_with_the_download(update.version);
    std::exit(0);
}
