#include "app/editor/export/file_name.hpp"

#include <fmt/format.h>

#include <charconv>
#include <ctime>
#include <system_error>

#include "ui/format.hpp"

namespace vesperlark::editor::export_panel {

LocalTime local_now() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::string plain_float(float value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    return std::string(buffer, end);
}

namespace {

std::string size_label(const exporting::ExportOptions& options) {
    if (!options.gif) {
        switch (options.size) {
            case 1920: return "1080p";
            case 2560: return "1440p";
            case 3840: return "4K";
            default: break;
        }
    }
    return fmt::format("{}px", options.size);
}

std::string_view shape_part(core::Aspect shape) {
    switch (shape) {
        case core::Aspect::Source: return {};
        case core::Aspect::Landscape16x9: return "16x9";
        case core::Aspect::Portrait9x16: return "9x16";
        case core::Aspect::Square: return "1x1";
    }
    return {};
}

}  // namespace

std::string export_file_name(std::string_view take_name, const exporting::ExportOptions& options, core::Aspect shape,
                             double speed, bool pauses_cut, const LocalTime& time) {
    std::string name(take_name);
    name += ' ' + size_label(options);
    name += fmt::format(" {}fps", options.fps);
    if (auto part = shape_part(shape); !part.empty()) name += fmt::format(" {}", part);
    name += ' ' + ui::plain_number(speed) + 'x';
    name += pauses_cut ? " blanks cut" : " with blanks";
    if (options.mute) name += " muted";
    name += fmt::format(" (exported {:04}-{:02}-{:02} {:02}.{:02}.{:02})", time.year, time.month, time.day, time.hour,
                        time.minute, time.second);
    return name;
}

}  // namespace vesperlark::editor::export_panel
