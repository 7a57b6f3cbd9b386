/*
 * Builds the proposed export name by appending one part after another to the take's name, and
 * holds two small helpers for number text and local time. Parts that would say nothing, such as an
 * unchanged shape or sound that is kept, are left out.
 */
#include "app/editor/export/file_name.hpp"

#include <charconv>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

namespace vesperlark::editor::export_panel {

namespace {

// An MP4 of 1920 gives "1080p"; a GIF of 960, or an MP4 size outside the three, gives the number
// itself, as in "960px".
std::string size_label(const exporting::ExportOptions& options) {
    if (!options.gif) {
        if (options.size == 1920) return "1080p";
        if (options.size == 2560) return "1440p";
        if (options.size == 3840) return "4K";
    }
    return fmt::format("{}px", options.size);
}

// The shortest decimal form that reads back as the same number, without exponent: 1, 1.25, 0.5.
std::string speed_text(double speed) {
    // Fixed notation can grow long: the largest double has 309 digits and the tiniest need over
    // 320 characters.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, speed, std::chars_format::fixed);
    if (ec != std::errc()) return fmt::format("{}", speed);
    return std::string(buffer, end);
}

}  // namespace

std::string export_file_name(std::string_view take_name, const exporting::ExportOptions& options, core::Aspect shape,
                             double speed, bool pauses_cut, const std::tm& time) {
    std::string name(take_name);
    name += ' ' + size_label(options);
    name += fmt::format(" {}fps", options.fps);
    switch (shape) {
        case core::Aspect::Source: break;
        case core::Aspect::Landscape16x9: name += " 16x9"; break;
        case core::Aspect::Portrait9x16: name += " 9x16"; break;
        case core::Aspect::Square: name += " 1x1"; break;
    }
    name += ' ' + speed_text(speed) + 'x';
    name += pauses_cut ? " blanks cut" : " with blanks";
    if (options.mute) name += " muted";
    // The stamp takes 19 characters. Its time uses dots because Windows file names can't contain
    // colons.
    char stamp[64];
    size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H.%M.%S", &time);
    return name + " (exported " + std::string(stamp, n) + ")";
}

// The text has a point as decimal mark whatever the locale, as a CSS length needs.
std::string plain_float(float value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    return std::string(buffer, end);
}

std::tm local_now() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return local;
}

}  // namespace vesperlark::editor::export_panel
