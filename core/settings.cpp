/*
 * Writes the settings record as JSON text, one member at a time in a fixed order, and reads it
 * back through the field table of Record<Settings>. The two directions don't share a key list, so
 * a new setting has to be added to both.
 */
#include "core/settings.hpp"

#include <cmath>

namespace vesperlark::core {

void serialize_capture_source(base::json::Writer& w, std::string_view key, CaptureSource value) {
    w.key(key).string(base::json::variant_name(value));
}

void serialize_ai_region(base::json::Writer& w, std::string_view key, AiRegion value) {
    w.key(key).string(base::json::variant_name(value));
}

std::string settings_to_json(const Settings& s) {
    base::json::Writer w;
    w.begin_object();
    serialize_capture_source(w, "source", s.source);
    w.key("system_audio").boolean(s.system_audio);
    w.key("keep_old_app").boolean(s.keep_old_app);
    w.key("sidebar_width");
    // JSON has no NaN or infinity, so a width that isn't finite is written as null, the same as an
    // unset one.
    if (s.sidebar_width && std::isfinite(*s.sidebar_width)) w.f64(*s.sidebar_width);
    else w.null();
    w.key("allow_mcp_recording").boolean(s.allow_mcp_recording);
    serialize_ai_region(w, "ai_region", s.ai_region);
    // Written only once they hold something, so a file from an X11 session stays as it was.
    if (s.screen_cast_token) w.key("screen_cast_token").string(*s.screen_cast_token);
    if (s.wayland_clicks_told) w.key("wayland_clicks_told").boolean(true);
    if (s.pointer_drawn_told) w.key("pointer_drawn_told").boolean(true);
    w.end_object();
    return w.take();
}

base::Result<Settings> parse_settings(std::string_view text) { return base::json::from_json<Settings>(text); }

}  // namespace vesperlark::core
