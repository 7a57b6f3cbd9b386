#include "appdata/settings_store.hpp"

#include "appdata/data_folder.hpp"
#include "base/file.hpp"
#include "base/unicode.hpp"

namespace vesperlark::appdata {

namespace {
// The six settings take a few hundred bytes.
constexpr size_t settings_file_limit = 1 << 20;
}  // namespace

std::optional<std::filesystem::path> settings_path() {
    auto base = local_app_data();
    if (!base) return std::nullopt;
    return *base / data_folder_name / "settings.json";
}

core::Settings load_settings() {
    auto path = settings_path();
    if (!path) return {};
    // Read on every control request too: a FIFO or a huge file in its place must not hold us.
    auto text = base::read_regular_file(*path, settings_file_limit);
    if (!text || !base::is_valid_utf8(*text)) return {};
    auto settings = core::parse_settings(*text);
    if (!settings) return {};
    settings->source = core::CaptureSource::Screen;
    return *settings;
}

base::Result<void> save_settings(const core::Settings& settings) {
    auto path = settings_path();
    if (!path) return {};
    // A folder that couldn't be made fails the write below with the system's reason.
    (void)make_private_folder(path->parent_path());
    return base::write_file_atomic(*path, core::settings_to_json(settings));
}

}  // namespace vesperlark::appdata
