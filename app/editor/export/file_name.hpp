#pragma once
// The default name of an export, without extension: the take's name, what sets this export
// apart (size, frame rate, shape, speed, pauses, sound) and the moment it was asked for. A pure
// function: the caller passes the time. The export panel proposes it; the MCP export tools use
// it when the assistant gives no name.

#include <ctime>
#include <string>
#include <string_view>

#include "core/project.hpp"
#include "export/options.hpp"

namespace vesperlark::editor::export_panel {

// "Demo 1080p 30fps 1x with blanks (exported 2026-01-02 10.11.12)". Of the options only size,
// fps, gif and mute count; `time` is a local date and time.
std::string export_file_name(std::string_view take_name, const exporting::ExportOptions& options, core::Aspect shape,
                             double speed, bool pauses_cut, const std::tm& time);

// The local date and time now.
std::tm local_now();

// The shortest text of a 32-bit number in plain decimals: 42.5, 100, 0.
std::string plain_float(float value);

}  // namespace vesperlark::editor::export_panel
