#pragma once
// What our writers leave when they are killed half way, swept at start: temporaries of atomic
// writes (".project.json.tmp-PID-…"), staged exports (".NAME.mp4.exporting-PID-…"), imports
// being put together (".importing-PID-N") and a recording's mark before it got its name
// (".recording-PID"), in the library and its take folders. Only those whose writer (the PID
// in the name) isn't running any more go; anything else is left alone.

#include <filesystem>

namespace vesperlark::store {

// Sweeps the library folder and each folder in it. Errors are ignored: what can't go now is
// tried again at the next start.
void sweep_leftovers(const std::filesystem::path& library);

}  // namespace vesperlark::store
