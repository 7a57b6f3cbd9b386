#pragma once
// The application's settings record and its JSON encoding (settings.json).

#include <optional>
#include <string>
#include <string_view>

#include "base/json_record.hpp"

namespace vesperlark::core {

enum class CaptureSource { Screen, Window, Area };
enum class AiRegion { Europe, China, Usa };

struct Settings {
    CaptureSource source = CaptureSource::Screen;
    bool system_audio = false;
    bool keep_old_app = false;
    std::optional<double> sidebar_width;
    bool allow_mcp_recording = true;
    AiRegion ai_region = AiRegion::China;
    // Wayland: the screen-cast portal's token of the screen the person chose to share, so its
    // dialog asks once; whether the window has said that clicks aren't recorded there, and
    // that the pointer is drawn into the picture on a desktop that hands no positions.
    std::optional<std::string> screen_cast_token;
    bool wayland_clicks_told = false;
    bool pointer_drawn_told = false;
    bool operator==(const Settings&) const = default;
};

// One member: the key and the variant's name as a JSON string.
void serialize_capture_source(base::json::Writer& w, std::string_view key, CaptureSource value);
void serialize_ai_region(base::json::Writer& w, std::string_view key, AiRegion value);

// The whole record, indented by two spaces.
std::string settings_to_json(const Settings& settings);
base::Result<Settings> parse_settings(std::string_view text);

}  // namespace vesperlark::core

template <>
struct base::json::Enum<vesperlark::core::CaptureSource> {
    using C = vesperlark::core::CaptureSource;
    static constexpr std::string_view name = "enum CaptureSource";
    static constexpr std::array<std::pair<std::string_view, C>, 3> variants{
        {{"Screen", C::Screen}, {"Window", C::Window}, {"Area", C::Area}}};
};

template <>
struct base::json::Enum<vesperlark::core::AiRegion> {
    using A = vesperlark::core::AiRegion;
    static constexpr std::string_view name = "enum AiRegion";
    static constexpr std::array<std::pair<std::string_view, A>, 3> variants{
        {{"Europe", A::Europe}, {"China", A::China}, {"Usa", A::Usa}}};
};

template <>
struct base::json::Record<vesperlark::core::Settings> {
    using S = vesperlark::core::Settings;
    static constexpr std::string_view name = "struct Settings";
    static bool yes() { return true; }
    static vesperlark::core::AiRegion china() { return vesperlark::core::AiRegion::China; }
    static const auto& fields() {
        static const auto table = std::make_tuple(
            optional("source", &S::source), optional("system_audio", &S::system_audio),
            optional("keep_old_app", &S::keep_old_app), nullable("sidebar_width", &S::sidebar_width),
            optional("allow_mcp_recording", &S::allow_mcp_recording, &yes),
            optional("ai_region", &S::ai_region, &china), nullable("screen_cast_token", &S::screen_cast_token),
            optional("wayland_clicks_told", &S::wayland_clicks_told),
            optional("pointer_drawn_told", &S::pointer_drawn_told));
        return table;
    }
};
