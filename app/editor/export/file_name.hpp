#pragma once
// The default name of an export, without extension: the take's name, what sets this export
// apart (size, frame rate, shape, speed, pauses, sound) and the moment it was asked for.
// Pure: the caller passes the time.

#include <string>
#include <string_view>

#include "core/project.hpp"
#include "export/options.hpp"

namespace vesperlark::editor::export_panel {

// A local date and time without zone.
struct LocalTime {
    int year = 1970, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
    bool operator==(const LocalTime&) const = default;
};

// The local date and time now.
LocalTime local_now();

// "Demo 1080p 30fps 1x with blanks (exported 2026-01-02 10.11.12)".
std::string export_file_name(std::string_view take_name, const exporting::ExportOptions& options, core::Aspect shape,
                             double speed, bool pauses_cut, const LocalTime& time);

// The shortest text of a 32-bit number in plain decimals: 42.5, 100, 0.
std::string plain_float(float value);

}  // namespace vesperlark::editor::export_panel
